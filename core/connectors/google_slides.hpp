#pragma once
// Google Slides presentations as Markdown: the title, one section per slide, the text of
// shapes (also inside groups), tables and the speaker notes. Images, videos, lines, charts
// and every text style are left out; the text is plain (no bold, italic or links) and only
// "|" inside table cells is escaped.
#include <string_view>

#include "core/base/json.hpp"
#include "core/cloud/http_core.hpp"
#include "core/connectors/google_docs.hpp"

namespace tep_core::google_slides {

using google_docs::Converted;

// The presentation as Markdown; absent keys and values of other types give empty texts.
Converted slides_to_markdown(const Json& presentation);

// GET `base`/v1/presentations/{id} and its conversion; the id was checked by the caller.
[[nodiscard]] cloud::CloudResult<Converted> fetch_markdown(std::string_view base,
                                                           std::string_view token,
                                                           std::string_view presentation_id);

}  // namespace tep_core::google_slides
