#pragma once
// The project galaxy: the cloud's three-dimensional map of a lab project's documents, a
// legend of projects, points with two coordinate triples each and three lists of edges.
// The desktop fetches it, makes sure it belongs to the project asked for, drops the points
// outside the five drawn layers and hands the rest on as received. Nothing is kept.
//
// A galaxy runs to hundreds of thousands of points (tens of megabytes), so it is never
// built as a value: each point is read and written as soon as the answer's text reaches
// it, and the galaxy travels on as its written text (`json::prewritten`).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/cloud/http_core.hpp"
#include "core/lab/record.hpp"

namespace tep_core::lab {

extern const RecordRules kVevevoProject;
extern const RecordRules kVevevoPoint;
extern const RecordRules kVevevoLinks;
extern const RecordRules kVevevoData;

inline constexpr std::chrono::milliseconds kGalaxyTimeout{45000};
// Points of a higher layer are not drawn and are dropped.
inline constexpr std::uint64_t kTopGalaxyLayer = 4;

// GET "/api/vevevo" (with "?projectId=" and the id when one is given). A given id must be
// in UUID form (400 "invalid_project_id", nothing sent) and the answer's own `projectId`
// must equal it byte for byte (409 "vevevo_project_mismatch"). The galaxy answered is a
// prewritten value: the record `kVevevoData` writes, without the hidden points.
[[nodiscard]] cloud::CloudResult<Json> fetch_project_vevevo(
    std::string_view base_url, std::string_view token,
    const std::optional<std::string>& project_id);

// Whether a point read by `kVevevoPoint` is drawn: layers 0 to 4.
bool drawn_point(const strict::Node& point);

// The galaxy record of a 2xx answer's text, written without its hidden points, and the
// answer's own project id (none when absent or null).
struct WrittenGalaxy {
  std::string text;
  std::optional<std::string> project_id;
};
[[nodiscard]] Result<WrittenGalaxy> write_galaxy(std::string body);

}  // namespace tep_core::lab
