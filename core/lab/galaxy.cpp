/*
 * Fetches the galaxy of one project, or of none in particular, and returns it as checked and
 * rewritten JSON. The record tables state which members are read, of what type, and how they are
 * written back; write_galaxy runs the body through them and leaves out the points that are not
 * drawn. fetch_project_vevevo does the steps around it: it checks the id before sending, sorts out
 * failed answers, and compares the project of the answer with the one asked for.
 */
#include "core/lab/galaxy.hpp"

#include <utility>

#include "core/base/json.hpp"

#include "core/cloud/ids.hpp"
#include "core/lab/texts.hpp"

namespace tep_core::lab {

using cloud::SweepError;

// Each row gives the member's name and type, whether it must be there, what a null means, and when
// it is written. kVevevoData points to this table, so it has to be declared above it.
const RecordRules kVevevoProject{
    "VevevoProject",
    {
        {"id", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"name", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"color", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"count", Type::U64, Input::Required, Null::Refused, Output::Always},
    }};

// Every member but isEln must be present and not null. A null isEln counts as missing, and a
// missing one is not written at all.
const RecordRules kVevevoPoint{
    "VevevoPoint",
    {
        {"id", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"title", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"projectId", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"layer", Type::U8, Input::Required, Null::Refused, Output::Always},
        {"x", Type::Number, Input::Required, Null::Refused, Output::Always},
        {"y", Type::Number, Input::Required, Null::Refused, Output::Always},
        {"z", Type::Number, Input::Required, Null::Refused, Output::Always},
        {"lx", Type::Number, Input::Required, Null::Refused, Output::Always},
        {"ly", Type::Number, Input::Required, Null::Refused, Output::Always},
        {"lz", Type::Number, Input::Required, Null::Refused, Output::Always},
        {"isEln", Type::Bool, Input::Optional, Null::Absent, Output::WhenPresent},
    }};

// A missing list is empty; a null one is refused like any other list of the wrong type.
const RecordRules kVevevoLinks{"VevevoLinks",
                               {
                                   {"docToArticle", Type::PairList, Input::Optional, Null::Refused,
                                    Output::Always, Json::array()},
                                   {"articleToOverview", Type::PairList, Input::Optional,
                                    Null::Refused, Output::Always, Json::array()},
                                   {"articleToArticle", Type::PairList, Input::Optional,
                                    Null::Refused, Output::Always, Json::array()},
                               }};

// An absent projectId is written as null, so the member is there in any case. The default for
// links repeats the three empty lists of kVevevoLinks and must be kept in step with that table.
const RecordRules kVevevoData{
    "VevevoData",
    {
        {"projectId", Type::Text, Input::Optional, Null::Absent, Output::NullWhenAbsent},
        {"projects", Type::RecordList, Input::Required, Null::Refused, Output::Always, nullptr,
         &kVevevoProject},
        {"points", Type::RecordList, Input::Required, Null::Refused, Output::Always, nullptr,
         &kVevevoPoint},
        {"links", Type::Record, Input::Optional, Null::Refused, Output::Always,
         Json{{"docToArticle", Json::array()},
              {"articleToOverview", Json::array()},
              {"articleToArticle", Json::array()}},
         &kVevevoLinks},
    }};

// The top layer itself still counts as drawn. A point without a layer does not.
bool drawn_point(const strict::Node& point) {
  for (const auto& member : point.members)
    if (member.key == "layer") return member.value.unsigned_integer <= kTopGalaxyLayer;
  return false;
}

// The filter is asked about elements by the name of their list; it drops only points, so projects
// pass whatever they hold.
Result<WrittenGalaxy> write_galaxy(std::string body) {
  const auto keep = [](std::string_view key, const strict::Node& element) {
    return key != "points" || drawn_point(element);
  };
  auto written = TRY(write_record_text(kVevevoData, std::move(body), keep));
  WrittenGalaxy galaxy{std::move(written.text), std::nullopt};
  // A null or missing projectId leaves project_id empty, which matters for the comparison in
  // fetch_project_vevevo.
  for (const auto& member : written.document.members)
    if (member.key == "projectId" && member.value.kind == strict::Kind::String)
      galaxy.project_id = member.value.text;
  return galaxy;
}

cloud::CloudResult<Json> fetch_project_vevevo(std::string_view base_url, std::string_view token,
                                              const std::optional<std::string>& project_id) {
  // Refused before anything is sent. No id at all is allowed and leaves the query out.
  if (project_id && !cloud::is_uuid(*project_id))
    return cloud::fail_cloud(SweepError::make(400, "invalid_project_id", text::kInvalidProjectId));
  // A valid id needs no escaping in the query.
  const std::string path =
      project_id ? "/api/vevevo?projectId=" + *project_id : std::string("/api/vevevo");
  auto raw = cloud::device_request(base_url, token, "GET", path, std::nullopt, kGalaxyTimeout);
  // Without an answer there is no status to judge, so the request's own error is passed on.
  if (!raw) return cloud::fail_cloud(std::move(raw).error());
  // Taking .error() directly relies on parse_sweep_document failing for every status outside 200
  // to 299.
  if (raw->status < 200 || raw->status > 299)
    return cloud::fail_cloud(cloud::parse_sweep_document(raw->status, raw->body).error());
  // From here on the status is a success; it is kept so that bad_answer can report it when the
  // body breaks the rules.
  const std::uint16_t status = raw->status;
  // The answer's text goes to the writer, which lets it go once read.
  auto galaxy = write_galaxy(std::move(raw->body));
  if (!galaxy) return cloud::fail_cloud(cloud::bad_answer(status));
  // An empty project_id never equals a requested one, so an answer that names no project is
  // refused as well. When no id was asked for, any project is accepted.
  if (project_id && galaxy->project_id != *project_id)
    return cloud::fail_cloud(
        SweepError::make(409, "vevevo_project_mismatch", text::kGalaxyMismatch));
  // This is the writer's text and not the body as received, so the points left out are gone from
  // it.
  return json::prewritten(galaxy->text);
}

}  // namespace tep_core::lab
