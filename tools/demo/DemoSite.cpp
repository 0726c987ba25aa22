/*
 * Builds the demo website's HTML pages and SVG pictures as strings, all from text compiled into
 * the program, so no files are read. The news page is one fixed document, while the articles, home
 * page and status page share a common frame. The news page's links and background pictures name
 * the slugs and asset names that the lookups below compare against, so both sides must change
 * together. Nothing here keeps mutable state, so calls may come in any order.
 */
#include "DemoSite.h"

namespace bmr::demo {

namespace {

// The launcher's news view rewrites links that start with href="/news and pictures
// that start with url('/assets onto the website's address, so the page uses exactly
// those forms for everything it links to.
constexpr const char* kNews = R"(<html>
<head>
<meta charset="utf-8">
<style>
  body { font-family: sans-serif; color: #f3ead8; }
  h3 { color: #ffcf6b; margin-bottom: 2px; }
  .date { color: #b7a98c; font-size: small; }
  .item { margin-bottom: 14px; }
  a { color: #7fd0ff; }
</style>
</head>
<body>
<div class="item" style="background-image: url('/assets/news/harbor.svg');">
  <h3>The Harbor Festival lands this weekend</h3>
  <div class="date">Demo news &middot; today</div>
  <p>Lanterns are going up along the docks and every blimp in the fleet is getting a fresh coat of
  paint. Bring your friends to the pier at sunset for the fireworks.</p>
  <p><a href="/news/harbor-festival">Read more about the festival</a></p>
</div>
<div class="item" style="background-image: url('/assets/news/gears.svg');">
  <h3>Patch notes: smoother steam valves</h3>
  <div class="date">Demo news &middot; last week</div>
  <p>This update brings new textures for the market district and a reworked harbor map. Your
  launcher fetches it for you: some files by patch, some in full.</p>
  <p><a href="/news/patch-notes">Full patch notes</a> &middot; <a href="/news/archive">Older news</a></p>
</div>
</body>
</html>
)";

// Title and body go in unescaped, so callers pass text that is already valid HTML. The title
// appears twice, in the browser tab and as the heading.
std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>body{font-family:sans-serif;max-width:40em;margin:3em auto;"
           "background:#1d2433;color:#f3ead8}a{color:#7fd0ff}h1{color:#ffcf6b}</style></head>"
           "<body><h1>" +
           title + "</h1>" + body + "</body></html>\n";
}

}  // namespace

// Bypasses page() because the text is already a full document with its own styles. In that raw
// string, the semicolon after each url('...') matters: a closing parenthesis directly followed by
// a double quote would end the literal early.
std::string newsPage() { return kNews; }

// The slug is the part after /news/, matched exactly and case-sensitively: "archive" finds a page,
// "archive/" does not.
std::string articlePage(const std::string& slug) {
    if (slug == "harbor-festival") {
        return page("The Harbor Festival",
                    "<p>A demo article. In the real service this page would tell you all about the "
                    "festival.</p><p><a href=\"/news/archive\">Older news</a></p>");
    }
    if (slug == "patch-notes") {
        return page("Patch notes",
                    "<ul><li>New market textures.</li><li>Reworked harbor map.</li>"
                    "<li>Steam valves no longer hiss at night.</li></ul>");
    }
    if (slug == "archive") {
        return page("Older news", "<p>Nothing older: this is a demo.</p>");
    }
    // Empty can only mean an unknown slug, since page() always returns at least its frame.
    return {};
}

// The base is joined directly to a path that starts with a slash, so it should not end in one
// itself.
std::string homePage(const std::string& base) {
    return page("Blimmerton (local demo)",
                "<p>This is the local demo service of the Blimmerton Launcher.</p>"
                "<p><a href=\"" +
                    base +
                    "/news/launcher\">Launcher news</a></p>"
                    "<p>A real service would offer the newest launcher for download here.</p>");
}

std::string statusPage() { return page("Service status", "<p>All demo services are running.</p>"); }

// Names keep their subfolder but have no leading slash: /assets/news/gears.svg is looked up as
// "news/gears.svg".
std::string asset(const std::string& name) {
    if (name == "news/harbor.svg") {
        return R"(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="80" viewBox="0 0 320 80">
<rect width="320" height="80" fill="#1d2433"/>
<ellipse cx="220" cy="30" rx="60" ry="18" fill="#c9823a"/>
<rect x="205" y="48" width="30" height="8" fill="#6b4a2b"/>
<path d="M0 70 Q80 58 160 70 T320 70 V80 H0 Z" fill="#2d5a7b"/>
</svg>
)";
    }
    if (name == "news/gears.svg") {
        // The dashed strokes form the gear teeth. Half of each stroke lies outside its radius, so
        // the wheels reach x = 60+24+4 = 88 and x = 104-14-3 = 87, overlapping by one unit so that
        // they seem to mesh.
        return R"(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="80" viewBox="0 0 320 80">
<rect width="320" height="80" fill="#1d2433"/>
<circle cx="60" cy="40" r="24" fill="none" stroke="#b8860b" stroke-width="8" stroke-dasharray="6 4"/>
<circle cx="104" cy="40" r="14" fill="none" stroke="#cd7f32" stroke-width="6" stroke-dasharray="4 3"/>
</svg>
)";
    }
    return {};
}

}  // namespace bmr::demo
