/*
 * Points root-relative news and asset links at the website, and decodes UTF-8 bytes, refusing
 * malformed input outright.
 */
#include "gui/frame/NewsText.h"

#include <QTextCodec>

namespace bmr::gui {
namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // Resumes behind the inserted text, so a replacement containing the pattern cannot loop; from
    // must not be empty.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string rewriteNewsLinks(std::string html, const std::string& websiteUrl) {
    replaceAll(html, "href=\"/news", "href=\"" + websiteUrl + "/news");
    replaceAll(html, "url('/assets", "url('" + websiteUrl + "/assets");
    return html;
}

std::optional<QString> decodeStrictUtf8(const std::string& bytes) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = codec->toUnicode(bytes.data(), static_cast<int>(bytes.size()), &state);
    // A sequence cut off at the end, such as E2 82, counts only in remainingChars.
    if (state.invalidChars != 0 || state.remainingChars != 0) {
        return std::nullopt;
    }
    return text;
}

}  // namespace bmr::gui
