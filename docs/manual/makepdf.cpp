// Lays out an HTML document as a PDF: makepdf <source.html> <output.pdf> [version]
// "@OXIV_VERSION_STRING@" in the source becomes the version, so that the manual
// names the release it was built with.
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QUrl>
#include <cmath>
#include <cstdio>

namespace {

// As QTextDocument::print() does it: the pages of the writer, 2 cm of margin
// inside them, and room for the page number at the foot.
constexpr double MARGIN_CM = 2.0;

int pageOf(double y, double pageHeight) {
    return static_cast<int>(std::floor(y / pageHeight));
}

// The first heading of the body that ends its page with nothing of what it
// heads below it, or an invalid block.
QTextBlock orphanedHeading(QTextDocument& document, double pageHeight) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    document.pageCount(); // lays out the whole document
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0 || document.frameAt(block.position()) != document.rootFrame()) {
            continue;
        }
        const QTextBlock next = block.next();
        if (!next.isValid() || block.layout()->lineCount() == 0 || next.layout()->lineCount() == 0) {
            continue;
        }
        // Lines sit relative to their block, which a page break moves them away from.
        const double headingTop = layout->blockBoundingRect(block).top() + block.layout()->lineAt(0).y();
        const double nextFirstLineBottom =
            layout->blockBoundingRect(next).top() + next.layout()->lineAt(0).rect().bottom();
        if (pageOf(headingTop, pageHeight) != pageOf(nextFirstLineBottom, pageHeight)) {
            return block;
        }
    }
    return QTextBlock();
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "Usage: makepdf <source.html> <output.pdf> [version]\n");
        return 2;
    }
    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Cannot read %s: %s\n", argv[1], qPrintable(source.errorString()));
        return 1;
    }
    QString html = QString::fromUtf8(source.readAll());
    if (argc == 4) {
        html.replace(QStringLiteral("@OXIV_VERSION_STRING@"), QString::fromLocal8Bit(argv[3]));
    }
    QTextDocument document;
    // Images are found relative to the source.
    const QUrl sourceUrl = QUrl::fromLocalFile(QFileInfo(source).absoluteFilePath());
    document.setMetaInformation(QTextDocument::DocumentUrl, sourceUrl.toString());
    document.setBaseUrl(sourceUrl.adjusted(QUrl::RemoveFilename));
    document.setHtml(html);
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

        // Laid out here rather than by print(), so that a heading left alone at
        // the foot of a page can be moved to the next one.
        QPainter painter(&writer);
        QAbstractTextDocumentLayout* layout = document.documentLayout();
        layout->setPaintDevice(&writer);
        // The document's pixel sizes are the screen's, as print() takes them.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const double sourceDpiX = screen ? screen->logicalDotsPerInchX() : 96.0;
        const double sourceDpiY = screen ? screen->logicalDotsPerInchY() : 96.0;
        const double scaleX = writer.logicalDpiX() / sourceDpiX;
        const double scaleY = writer.logicalDpiY() / sourceDpiY;
        const int horizontalMargin = static_cast<int>(MARGIN_CM / 2.54 * sourceDpiX);
        const int verticalMargin = static_cast<int>(MARGIN_CM / 2.54 * sourceDpiY);
        QTextFrameFormat frame = document.rootFrame()->frameFormat();
        frame.setLeftMargin(horizontalMargin);
        frame.setRightMargin(horizontalMargin);
        frame.setTopMargin(verticalMargin);
        frame.setBottomMargin(verticalMargin);
        document.rootFrame()->setFrameFormat(frame);
        const QRectF body(0, 0, writer.width(), writer.height());
        document.setPageSize(body.size());

        // Each move shifts what follows; a bound keeps a heading that fills a page from looping.
        for (int moved = 0; moved < 100; ++moved) {
            const QTextBlock heading = orphanedHeading(document, body.height());
            if (!heading.isValid()) {
                break;
            }
            QTextBlockFormat format;
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            QTextCursor(heading).mergeBlockFormat(format);
        }

        const QFont numberFont = document.defaultFont();
        const QPointF numberPosition(body.width() - horizontalMargin * scaleX,
                                     body.height() - verticalMargin * scaleY +
                                         QFontMetricsF(numberFont, &writer).ascent() + 5 * writer.logicalDpiY() / 72.0);
        const int pages = document.pageCount();
        for (int page = 0; page < pages; ++page) {
            if (page > 0) {
                writer.newPage();
            }
            painter.save();
            const QRectF view = body.translated(0, page * body.height());
            painter.translate(0, -view.top());
            painter.setClipRect(view);
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = view;
            layout->draw(&painter, context);
            painter.restore();

            const QString number = QString::number(page + 1);
            painter.setFont(numberFont);
            painter.drawText(numberPosition - QPointF(QFontMetricsF(numberFont, &writer).horizontalAdvance(number), 0),
                             number);
        }
    }
    if (!output.commit()) {
        std::fprintf(stderr, "Cannot write %s: %s\n", argv[2], qPrintable(output.errorString()));
        return 1;
    }
    return 0;
}
