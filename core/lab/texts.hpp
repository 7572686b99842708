#pragma once
// Every message of the lab services. The French ones are the cloud's shared texts and are
// kept word for word; the cloud core's own texts stay in core/cloud/texts.hpp.
namespace tep_core::lab::text {

inline constexpr char kInvalidSweepId[] = "Identifiant de recherche invalide.";
inline constexpr char kInvalidProjectId[] = "Invalid project id.";
inline constexpr char kGalaxyMismatch[] = "The galaxy belongs to another project.";
inline constexpr char kSignedOut[] = "signed_out";
inline constexpr char kSelectionsUnreadable[] =
    "Saved lab project selections are unreadable; they have been preserved.";
inline constexpr char kConnectorServiceUnavailable[] = "The connector service is unavailable.";

}  // namespace tep_core::lab::text
