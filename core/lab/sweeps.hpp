#pragma once
// Question sweeps: the client side of the cloud lab's exhaustive search over the pages of a
// lab project. The route choice asks whether a question needs a sweep at all; preparing
// gives the sweep's identifier, its criterion and the candidate pages; starting names the
// pages kept; status, compute and cancel follow the started sweep. Nothing of a sweep is
// kept here: the identifier lives in the interface between calls.
//
// Every function makes one blocking request through the cloud HTTP core and answers the
// record written back (see record.hpp), or the SweepError of the call. Callers run them on
// the blocking pool (the commands through `sweep_blocking`).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/http_core.hpp"
#include "core/lab/record.hpp"

namespace tep_core::lab {

using cloud::CloudResult;

// The answer records and their rules.
extern const RecordRules kSweepPage;
extern const RecordRules kSweepPrepared;
extern const RecordRules kKnowledgeRoute;
extern const RecordRules kSweepAck;
extern const RecordRules kSweepReading;
extern const RecordRules kSweepStatus;

inline constexpr std::chrono::milliseconds kPrepareTimeout{90000};
inline constexpr std::chrono::milliseconds kRouteTimeout{30000};

// {"question", "projectId" when given and not empty, "model" when given and not empty};
// the route choice builds it without a project.
Json sweep_prepare_body(std::string_view question, const std::optional<std::string>& project_id,
                        const std::optional<std::string>& model);
// {"pageIds" (always, in order), "criterion" when it is not blank, untrimmed}.
Json sweep_start_body(const std::optional<std::string>& criterion,
                      const std::vector<std::string>& page_ids);
// {"keep": [...]} with the texts as given, repeats and empty texts included.
Json sweep_compute_body(const std::vector<std::string>& keep);

// "invalid_sweep_id" (400) for an identifier that is not in UUID form; nothing is sent.
cloud::SweepError invalid_sweep_id();

[[nodiscard]] CloudResult<Json> sweep_prepare(std::string_view base_url, std::string_view token,
                                              std::string_view question,
                                              const std::optional<std::string>& project_id,
                                              const std::optional<std::string>& model);
[[nodiscard]] CloudResult<Json> knowledge_route(std::string_view base_url, std::string_view token,
                                                std::string_view question,
                                                const std::optional<std::string>& model);
[[nodiscard]] CloudResult<Json> sweep_start(std::string_view base_url, std::string_view token,
                                            std::string_view sweep_id,
                                            const std::optional<std::string>& criterion,
                                            const std::vector<std::string>& page_ids);
[[nodiscard]] CloudResult<Json> sweep_status(std::string_view base_url, std::string_view token,
                                             std::string_view sweep_id);
[[nodiscard]] CloudResult<Json> sweep_compute(std::string_view base_url, std::string_view token,
                                              std::string_view sweep_id,
                                              const std::vector<std::string>& keep);
[[nodiscard]] CloudResult<Json> sweep_cancel(std::string_view base_url, std::string_view token,
                                             std::string_view sweep_id);

}  // namespace tep_core::lab
