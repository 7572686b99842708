/*
 * Sets the Drive hook in the cloud links to a function that passes the body to the Drive reader
 * and repacks its answer.
 */
#include "core/connectors/links.hpp"

#include "core/connectors/google_drive.hpp"

namespace tep_core::connectors {

void link_connectors(cloud::Links& links) {
  links.drive_request = [](std::string_view body) {
    google_drive::Answer answer = google_drive::handle(body);
    return cloud::DriveAnswer{answer.status, std::move(answer.content_type),
                              std::move(answer.body)};
  };
}

}  // namespace tep_core::connectors
