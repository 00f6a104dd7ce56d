// kestrane-fake-manager: a newer manager for the self-update to download and
// start. Started without arguments, it writes "<its own path>.started" (its
// process id, then a line of text) and exits 0, so that a test can see that
// the file it served was started, and how.
#include <QCoreApplication>
#include <QSaveFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (QCoreApplication::arguments().size() > 1) {
        QTextStream(stderr) << "kestrane-fake-manager: takes no arguments" << Qt::endl;
        return 2;
    }
    // Written whole or not at all, so that nobody reads half a mark.
    QSaveFile mark(QCoreApplication::applicationFilePath() + QStringLiteral(".started"));
    if (!mark.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    mark.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    mark.write("KestraneLumoManager (stand-in of a newer version) started\n");
    return mark.commit() ? 0 : 1;
}
