// Lays out an HTML document as a PDF: makepdf <source.html> <output.pdf>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "Usage: makepdf <source.html> <output.pdf>\n");
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s: %s\n", argv[1], qPrintable(source.errorString()));
        return 1;
    }
    QTextDocument document;
    // print() lays out a copy, which keeps the document URL but not the base URL:
    // images are found relative to the source through the former.
    const QUrl sourceUrl = QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath());
    document.setMetaInformation(QTextDocument::DocumentUrl, sourceUrl.toString());
    document.setBaseUrl(sourceUrl.adjusted(QUrl::RemoveFilename));
    document.setHtml(QString::fromUtf8(source.readAll()));
    // A missing picture would be printed as a placeholder icon without a word.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat()) {
                continue;
            }
            const QString name = format.toImageFormat().name();
            if (document.resource(QTextDocument::ImageResource, QUrl(name)).isNull()) {
                std::fprintf(stderr, "%s: cannot read the image %s\n", argv[1], qPrintable(name));
                return 1;
            }
        }
    }
    // Written under a temporary name, so a failed run leaves no broken manual behind.
    QSaveFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "Cannot write %s: %s\n", argv[2], qPrintable(output.errorString()));
        return 1;
    }
    {
        QPdfWriter writer(&output);
        writer.setTitle(QStringLiteral("Quorvane Lumidra Camera Card Tool - Manual"));
        writer.setCreator(QStringLiteral("Quorvane"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                         QPageLayout::Millimeter));
        writer.setResolution(300);
        document.print(&writer);
    }
    if (!output.commit()) {
        std::fprintf(stderr, "Cannot write %s: %s\n", argv[2], qPrintable(output.errorString()));
        return 1;
    }
    return 0;
}
