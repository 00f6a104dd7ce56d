// Mounts an exFAT card in the folder named, among mounts of its own, as a
// test does, says "mounted" and holds it until its input closes: a test
// kills it there to watch the card end with it. Ends with 77 where no card
// can be mounted.

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <unistd.h>

#include "tests/support/ExfatMount.h"
#include "tests/support/PrivateMounts.h"

int main(int argc, char **argv)
{
    testsupport::keepMountsPrivate();
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    testsupport::ExfatMount card;
    if (!folder.mkpath(QStringLiteral("card"))
        || !card.mount(folder.filePath(QStringLiteral("card.img")), 32 << 20,
                       folder.filePath(QStringLiteral("card"))))
        return 77;
    std::puts("mounted");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) { }
    return 0;
}
