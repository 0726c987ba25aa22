#include "gui/frame/StatusText.h"

namespace bmr::gui {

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
