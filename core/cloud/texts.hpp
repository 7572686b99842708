#pragma once
// Every message of the cloud account and the operation gate, in one place, so that the
// later cloud modules reuse the very same texts. The transport and answer messages of the
// cloud calls are French and are kept word for word; the rest are English. Texts with a
// placeholder are built by the functions at the end.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/credential_store.hpp"

namespace tep_core::cloud::text {

// --- HTTP core --------------------------------------------------------------------------
inline constexpr char kUserAgent[] = "Quamor Desktop";
inline constexpr char kUnreachable[] =
    "Impossible de joindre Quamor. Vérifiez votre connexion, puis réessayez.";
inline constexpr char kTimeout[] =
    "Quamor met trop de temps à répondre. Réessayez dans un instant.";
inline constexpr char kBadAnswer[] = "Réponse inattendue de Quamor. Réessayez dans un instant.";
inline constexpr char kInvalidOrigin[] = "Invalid Quamor server origin";
inline constexpr char kOriginRules[] =
    "Quamor requires an HTTPS server origin without credentials or a path";

// --- Cloud switch and gate --------------------------------------------------------------
inline constexpr char kCloudDisabled[] = "Quamor Cloud is disabled.";
inline constexpr char kChangePending[] =
    "cloud_change_pending: Retry disabling Quamor Cloud to finish the interrupted change.";
inline constexpr char kSettingsLockUnavailable[] = "Cloud settings lock unavailable";
inline constexpr char kSwitchLockUnavailable[] = "Cloud switch lock unavailable";
inline constexpr char kLockIsSymlink[] = "Cloud lock must not be a symbolic link";
inline constexpr char kInvalidSettings[] =
    "Invalid Cloud settings. Retry changing the Cloud switch.";
inline constexpr char kCancelled[] = "cancelled";

// --- Device credential store ------------------------------------------------------------
inline constexpr char kPrivateFolderUnresolved[] =
    "Could not resolve Quamor's private data directory";
// The credential store's own sentence (core/platform), repeated here with the others.
inline constexpr const char* kCredentialStoreUnavailable = platform::kCredentialStoreError;
inline constexpr char kMetadataUnreadable[] = "Could not read Quamor account metadata";
inline constexpr char kMetadataInvalid[] = "Invalid Quamor account metadata";
inline constexpr char kCredentialInvalid[] =
    "Quamor's saved credential is invalid. Reconnect from Settings.";
inline constexpr char kCredentialMissing[] =
    "Quamor's OS credential is missing. Reconnect from Settings.";
inline constexpr char kCredentialMismatch[] =
    "Quamor's account metadata does not match the OS credential. Reconnect from Settings.";
inline constexpr char kEmptyToken[] = "Quamor sent an empty token";
inline constexpr char kCannotEncodeAccount[] = "Could not encode Quamor account";
inline constexpr char kCredentialNotVerified[] =
    "Quamor could not verify the saved OS credential. Your legacy account file was kept.";
inline constexpr char kSignInCancelled[] = "Quamor sign-in was cancelled. Start sign-in again.";
inline constexpr char kBackupsUnlisted[] = "Could not inspect managed config backups";
inline constexpr char kBackupUnreadable[] = "Could not inspect managed config backup";
inline constexpr char kProviderConfigUnreadable[] =
    "Could not read Quamor's managed provider config";
inline constexpr char kRemovedDeviceToken[] = "[removed-device-token]";

// --- Device sign-in ---------------------------------------------------------------------
inline constexpr char kMetadataNotRemoved[] = "Could not remove Quamor account metadata";

// --- Account and status commands --------------------------------------------------------
inline constexpr char kChangedEvent[] = "quamor-cloud-changed";

// --- Relay ------------------------------------------------------------------------------
inline constexpr char kRelayNotStarted[] = "Could not start Quamor's private relay";
inline constexpr char kRelayNotBound[] = "Could not bind private relay";
inline constexpr char kRelayUnavailable[] = "Quamor private relay unavailable";
inline constexpr char kRelayInactive[] = "Quamor private relay is no longer active";
inline constexpr char kRelayProfileLockUnavailable[] = "Quamor relay profile lock unavailable";
inline constexpr char kRelayDrainFailed[] = "Quamor relay drain failed";
inline constexpr char kRelayRequestFailed[] =
    "Quamor's private relay could not complete this request.";
inline constexpr char kRelayTooLarge[] =
    "La conversation et ses pièces jointes dépassent 64 Mo. Réduisez les pièces jointes ou "
    "démarrez une nouvelle conversation.";
inline constexpr char kReconnectFromSettings[] = "Reconnect from Quamor Settings.";

// --- Cloud command wrapper --------------------------------------------------------------
inline constexpr char kDeviceUnauthorized[] =
    "Cet appareil n'est plus connecté à Quamor. Reconnectez-vous depuis l'app.";
inline constexpr char kSweepTaskFailed[] =
    "La recherche exhaustive a échoué. Réessayez dans un instant.";

// --- Texts with a placeholder -----------------------------------------------------------
// "Quamor a répondu une erreur inattendue (HTTP {status})."
std::string unexpected_status(std::uint16_t status);
// "could not create HTTP client: {error}"
std::string client_not_built(std::string_view error);
// "Could not lock Cloud state: {error}" and the other gate texts naming a system error.
std::string lock_failed(std::string_view error);
std::string settings_folder_not_opened(std::string_view error);
std::string settings_folder_unresolved(std::string_view error);
std::string settings_unreadable(std::string_view error);
std::string account_not_inspected(std::string_view error);
std::string cutoff_not_watched(std::string_view error);
// Device sign-in.
std::string not_reached(std::string_view error);
std::string answer_unreadable(std::string_view error);
std::string unexpected_answer(std::string_view parse_error);
std::string sign_in_refused(std::uint16_t status);
// Command tasks that ended abnormally.
std::string sign_in_task_failed(std::string_view error);
std::string account_refresh_failed(std::string_view error);
std::string switch_task_failed(std::string_view error);

}  // namespace tep_core::cloud::text
