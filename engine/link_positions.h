// Where a page holds links. A run that makes links relative to each page, or takes them back,
// rewrites the text only where a link begins: a relative path such as "../" stands in prose, code
// samples and compiler options too ("-I../include", "foo/../bar"), and rewriting those would change
// what the page says.
//
// A link begins at the start of a URL attribute's value in an HTML tag (href, src, action, poster,
// data, cite, background, formaction, longdesc, manifest, icon, usemap, xlink:href; each entry of a
// srcset; the url= of a <meta http-equiv="refresh">), at a CSS url( ) or @import (in a style sheet,
// a <style> element or a style attribute), and in script (a script file, a <script> element or an
// on... attribute) at the start of a string literal.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tovr {

enum class PageKind {
  Html,    // tags, with style and script inside them
  Css,     // a style sheet
  Script,  // anything else: string literals
};

// What a page is, by its name's ending.
PageKind PageKindOf(std::string_view name);

// The occurrences of `find` (not empty) in `bytes`, left to right and without overlaps, that begin
// a link; `others` gets how many did not.
std::vector<std::size_t> LinkOccurrences(std::string_view bytes, std::string_view find,
                                         PageKind kind, std::size_t& others);

}  // namespace tovr
