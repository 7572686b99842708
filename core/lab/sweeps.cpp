/*
 * Describes the service's sweep answers as rule tables and makes the calls that use them. A call
 * builds its JSON body, if it has one, and passes a reader bound to one table, so callers receive
 * the record written back by those rules. Preparing yields the sweepId that starting, reading the
 * status, computing and cancelling take. Those four check the id before sending anything, because
 * it becomes part of the request path.
 */
#include "core/lab/sweeps.hpp"

#include "core/base/unicode.hpp"
#include "core/cloud/ids.hpp"
#include "core/lab/texts.hpp"

namespace tep_core::lab {

using cloud::SweepError;

// The four answers of preparing, choosing the route and starting refuse any repeated key;
// the status refuses repeats of the keys it names.
const RecordRules kSweepPage{
    "SweepPage",
    {
        {"id", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"title", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"pageCount", Type::U64, Input::Optional, Null::Absent, Output::WhenPresent},
    },
    Repeats::Any};

// The three booleans may be missing but not null: without "reused" the record says false, while
// "reused": null refuses the answer. A missing or null "computation" is written as null. The
// nullptr in the "pages" rule only fills the fallback's place so that the nested table can follow;
// a required member never uses it.
const RecordRules kSweepPrepared{
    "SweepPrepared",
    {
        {"sweepId", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"criterion", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"computation", Type::Any, Input::Optional, Null::Absent, Output::NullWhenAbsent},
        {"pages", Type::RecordList, Input::Required, Null::Refused, Output::Always, nullptr,
         &kSweepPage},
        {"poolCapped", Type::Bool, Input::Optional, Null::Refused, Output::Always, false},
        {"reused", Type::Bool, Input::Optional, Null::Refused, Output::Always, false},
        {"started", Type::Bool, Input::Optional, Null::Refused, Output::Always, false},
    },
    Repeats::Any};

// The mode is handed on unchecked: the interface takes anything but "exhaustive" as the
// classic search.
const RecordRules kKnowledgeRoute{
    "KnowledgeRoute",
    {{"mode", Type::Text, Input::Required, Null::Refused, Output::Always}},
    Repeats::Any};

// Shared by starting, computing and cancelling. An answer {"sweepId":"a","extra":1} comes back as
// {"sweepId":"a"}, but "extra" given twice refuses it.
const RecordRules kSweepAck{
    "SweepAck",
    {{"sweepId", Type::Text, Input::Required, Null::Refused, Output::Always}},
    Repeats::Any};

// All three members are required once "reading" is present, so an incomplete object refuses the
// whole status rather than being left out.
const RecordRules kSweepReading{
    "SweepReading",
    {
        {"title", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"part", Type::U64, Input::Required, Null::Refused, Output::Always},
        {"of", Type::U64, Input::Required, Null::Refused, Output::Always},
    }};

// The smallest accepted answer holds only "status" and comes back with read 0, readPageIds [],
// total 0 and poolCapped false; the other members are left out. Null is treated differently by
// group: "relevant": null counts as missing, while "total": null refuses the status. Moving a
// field from one group to the other changes which answers are accepted.
const RecordRules kSweepStatus{
    "SweepStatus",
    {
        {"status", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"read", Type::U64, Input::Optional, Null::Refused, Output::Always, 0},
        {"readPageIds", Type::TextList, Input::Optional, Null::Refused, Output::Always,
         Json::array()},
        {"total", Type::U64, Input::Optional, Null::Refused, Output::Always, 0},
        {"relevant", Type::U64, Input::Optional, Null::Absent, Output::WhenPresent},
        {"poolCapped", Type::Bool, Input::Optional, Null::Refused, Output::Always, false},
        {"reading", Type::Record, Input::Optional, Null::Absent, Output::WhenPresent, nullptr,
         &kSweepReading},
        {"values", Type::Any, Input::Optional, Null::Absent, Output::WhenPresent},
        {"selected", Type::TextList, Input::Optional, Null::Absent, Output::WhenPresent},
        {"answer", Type::Text, Input::Optional, Null::Absent, Output::WhenPresent},
        {"error", Type::Text, Input::Optional, Null::Absent, Output::WhenPresent},
    }};

namespace {

constexpr char kSweepPath[] = "/api/desktop/lab/sweep";

// The returned function keeps a reference to the table, not a copy. That holds for the
// namespace-level tables used here; a table local to the caller would be gone by the time the
// answer is read.
cloud::AnswerReader<Json> reader(const RecordRules& rules) {
  return [&rules](const strict::Node& node) { return read_record(rules, node); };
}

}  // namespace

// An empty project id or model is treated like one not given: question "q" with an empty model
// gives {"question":"q"}. Values that are not empty are sent as they stand, without trimming.
Json sweep_prepare_body(std::string_view question, const std::optional<std::string>& project_id,
                        const std::optional<std::string>& model) {
  Json body = Json::object();
  body["question"] = std::string(question);
  if (project_id && !project_id->empty()) body["projectId"] = *project_id;
  if (model && !model->empty()) body["model"] = *model;
  return body;
}

// "pageIds" is written even when the list is empty, as []. A criterion of white space alone is
// left out, but any other is sent with its surrounding blanks.
Json sweep_start_body(const std::optional<std::string>& criterion,
                      const std::vector<std::string>& page_ids) {
  Json body = Json::object();
  body["pageIds"] = page_ids;
  if (criterion && !is_blank(*criterion)) body["criterion"] = *criterion;
  return body;
}

// The outer braces make the object and the inner ones its single member. With one pair fewer, the
// JSON library would build an array of the name and the list. An empty `keep` gives {"keep":[]}.
Json sweep_compute_body(const std::vector<std::string>& keep) { return Json{{"keep", keep}}; }

// One maker for the four calls that take a sweep id, so a malformed id gives the same error from
// each.
SweepError invalid_sweep_id() {
  return SweepError::make(400, "invalid_sweep_id", text::kInvalidSweepId);
}

// There is no id to check yet: the sweepId in this answer is what the later calls are given.
CloudResult<Json> sweep_prepare(std::string_view base_url, std::string_view token,
                                std::string_view question,
                                const std::optional<std::string>& project_id,
                                const std::optional<std::string>& model) {
  return cloud::device_call<Json>(base_url, token, "POST", kSweepPath,
                                  sweep_prepare_body(question, project_id, model), kPrepareTimeout,
                                  reader(kSweepPrepared));
}

// Shares the body of sweep_prepare but passes no project, so "projectId" never appears in this
// request.
CloudResult<Json> knowledge_route(std::string_view base_url, std::string_view token,
                                  std::string_view question,
                                  const std::optional<std::string>& model) {
  return cloud::device_call<Json>(
      base_url, token, "POST", std::string(kSweepPath) + "/route-choice",
      sweep_prepare_body(question, std::nullopt, model), kRouteTimeout, reader(kKnowledgeRoute));
}

CloudResult<Json> sweep_start(std::string_view base_url, std::string_view token,
                              std::string_view sweep_id,
                              const std::optional<std::string>& criterion,
                              const std::vector<std::string>& page_ids) {
  // The id is checked before it is joined into the path, so a text holding a slash or a question
  // mark cannot change which address is called. The refusal is made here, without a request.
  if (!cloud::is_uuid(sweep_id)) return cloud::fail_cloud(invalid_sweep_id());
  return cloud::sweep_call<Json>(base_url, token, "/" + std::string(sweep_id) + "/start",
                                 sweep_start_body(criterion, page_ids), reader(kSweepAck));
}

CloudResult<Json> sweep_status(std::string_view base_url, std::string_view token,
                               std::string_view sweep_id) {
  if (!cloud::is_uuid(sweep_id)) return cloud::fail_cloud(invalid_sweep_id());
  // std::nullopt means no body at all, unlike the empty object that sweep_cancel sends. This call
  // passes the full path, while the sweep_call users pass only the part that begins with the id.
  return cloud::device_call<Json>(
      base_url, token, "GET", std::string(kSweepPath) + "/" + std::string(sweep_id), std::nullopt,
      cloud::Client::kDefaultTimeout, reader(kSweepStatus));
}

CloudResult<Json> sweep_compute(std::string_view base_url, std::string_view token,
                                std::string_view sweep_id, const std::vector<std::string>& keep) {
  if (!cloud::is_uuid(sweep_id)) return cloud::fail_cloud(invalid_sweep_id());
  // An empty `keep` is not refused here; it is sent as an empty list, and the answer is read as an
  // acknowledgement like that of sweep_start.
  return cloud::sweep_call<Json>(base_url, token, "/" + std::string(sweep_id) + "/compute",
                                 sweep_compute_body(keep), reader(kSweepAck));
}

CloudResult<Json> sweep_cancel(std::string_view base_url, std::string_view token,
                               std::string_view sweep_id) {
  if (!cloud::is_uuid(sweep_id)) return cloud::fail_cloud(invalid_sweep_id());
  // The cancel request carries the two-character body {} and its content type.
  return cloud::sweep_call<Json>(base_url, token, "/" + std::string(sweep_id) + "/cancel",
                                 Json::object(), reader(kSweepAck));
}

}  // namespace tep_core::lab
