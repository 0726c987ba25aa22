#include "gui/frame/StatusText.h"

#include <QLabel>
#include <QTextDocument>

namespace bmr::gui {

bool fitsLabel(const QLabel& label, const QString& richText) {
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);  // a label lays its text out without the document's margin
    document.setHtml(richText);
    document.setTextWidth(label.width());
    return document.size().height() <= label.height() && document.idealWidth() <= label.width();
}

QString fittedStatusHtml(const QLabel& label, const QString& html) {
    const QString plain = "<p style='line-height: 25px;'>" + html + "</p>";
    if (fitsLabel(label, plain)) {
        return plain;
    }
    struct Step {
        int lineHeight;
        int fontSize;
    };
    QString shown = plain;
    for (const Step step : {Step{18, 13}, Step{16, 12}, Step{15, 11}}) {
        shown = QString("<p style='line-height: %1px; font-size: %2px;'>%3</p>")
                    .arg(step.lineHeight)
                    .arg(step.fontSize)
                    .arg(html);
        if (fitsLabel(label, shown)) {
            break;
        }
    }
    return shown;
}

QString keepHyphenatedWordsWhole(const QString& html) {
    // U+2060 WORD JOINER: invisible, and forbids a line break on either side.
    constexpr QChar wordJoiner(0x2060);
    QString out;
    out.reserve(html.size());
    bool inTag = false;
    for (int i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        out += c;
        if (c == '<') {
            inTag = true;
        } else if (c == '>') {
            inTag = false;
        } else if (!inTag && c == '-' && i > 0 && i + 1 < html.size() && html[i - 1].isLetter() &&
                   html[i + 1].isLetter()) {
            out += wordJoiner;
        }
    }
    return out;
}

}  // namespace bmr::gui
