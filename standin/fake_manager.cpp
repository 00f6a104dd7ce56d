// kestrane-fake-manager: a newer manager for the self-update to download and
// start. Started without arguments, it writes "<its own path>.started" (its
// process id, a line of text, then one line per environment variable of the
// manager, NAME=value, that it was given) and exits 0, so that a test can
// see that the file it served was started, and how.
#include <QCoreApplication>
#include <QProcessEnvironment>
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
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("KESTRANE_")))
            mark.write((name + QLatin1Char('=') + environment.value(name)).toUtf8() + '\n');
    }
    return mark.commit() ? 0 : 1;
}
