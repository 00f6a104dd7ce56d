#ifndef DOCUMENT_H
#define DOCUMENT_H

#include <QFile>
#include <QObject>
#include <QString>

// Kinds of document the download engine fetches.
enum DocumentType { DocumentCertificate = 0 };

// One document to download into the work directory: for now the device's
// conformity certificate.
class Document : public QObject
{
    Q_OBJECT
public:
    explicit Document(QObject *parent = nullptr);

    QString title;
    QString note;
    QString fileName;
    QString url;
    // Expected size in bytes; it only scales the progress display.
    qint64 size = 0;
    qint64 received = 0;
    int type = DocumentCertificate;
    // The workflow phase set when the download ends.
    int returnPhase = 0;
    // The work directory, "/", then fileName.
    QFile file;

    void init(const QString &url, int type, int size);
};

#endif
