#include "core/lab/galaxy.hpp"

#include <algorithm>

#include "core/cloud/ids.hpp"
#include "core/lab/texts.hpp"

namespace tep_core::lab {

using cloud::SweepError;

const RecordRules kVevevoProject{
    "VevevoProject",
    {
        {"id", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"name", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"color", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"count", Type::U64, Input::Required, Null::Refused, Output::Always},
    }};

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

void drop_hidden_layers(Json& galaxy) {
  auto& points = galaxy["points"];
  points.erase(std::remove_if(points.begin(), points.end(),
                              [](const Json& point) {
                                return point["layer"].get<std::uint64_t>() > kTopGalaxyLayer;
                              }),
               points.end());
}

cloud::CloudResult<Json> fetch_project_vevevo(std::string_view base_url, std::string_view token,
                                              const std::optional<std::string>& project_id) {
  if (project_id && !cloud::is_uuid(*project_id))
    return cloud::fail_cloud(SweepError::make(400, "invalid_project_id", text::kInvalidProjectId));
  // A valid id needs no escaping in the query.
  const std::string path =
      project_id ? "/api/vevevo?projectId=" + *project_id : std::string("/api/vevevo");
  auto galaxy = cloud::device_call<Json>(
      base_url, token, "GET", path, std::nullopt, kGalaxyTimeout,
      [](const strict::Node& node) { return read_record(kVevevoData, node); });
  if (!galaxy) return galaxy;
  if (project_id) {
    const Json& answered = (*galaxy)["projectId"];
    if (!answered.is_string() || answered.get_ref<const std::string&>() != *project_id)
      return cloud::fail_cloud(
          SweepError::make(409, "vevevo_project_mismatch", text::kGalaxyMismatch));
  }
  drop_hidden_layers(*galaxy);
  return galaxy;
}

}  // namespace tep_core::lab
