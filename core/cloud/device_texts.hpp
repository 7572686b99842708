/*
 * Holds the store's messages as compile-time pointers to string literals, which can be shared by
 * many source files and passed on without building a string.
 */
#pragma once
// The sentences of the device credential store, used as they stand. They name no secret,
// no path and nothing read from a file.
namespace tep_core::cloud::device_texts {

inline constexpr const char* kUnresolvedFolder =
    "Could not resolve Quamor's private data directory";
inline constexpr const char* kMetadataUnreadable = "Could not read Quamor account metadata";
inline constexpr const char* kMetadataInvalid = "Invalid Quamor account metadata";
// Covers text that does not parse, a record that breaks the reading rules and an empty token
// alike.
inline constexpr const char* kCredentialInvalid =
    "Quamor's saved credential is invalid. Reconnect from Settings.";
// Applies when the metadata file is present but its entry is gone; with no metadata file the
// device simply reads as absent.
inline constexpr const char* kCredentialMissing =
    "Quamor's OS credential is missing. Reconnect from Settings.";
inline constexpr const char* kFingerprintMismatch =
    "Quamor's account metadata does not match the OS credential. Reconnect from Settings.";
inline constexpr const char* kEmptyToken = "Quamor sent an empty token";
inline constexpr const char* kEncodeFailed = "Could not encode Quamor account";
inline constexpr const char* kVerifyFailed =
    "Quamor could not verify the saved OS credential. Your legacy account file was kept.";
// For example, a save bringing generation 3 while the counter stands at 0 is refused before
// anything is written.
inline constexpr const char* kSignInCancelled =
    "Quamor sign-in was cancelled. Start sign-in again.";
inline constexpr const char* kBackupsUnlisted = "Could not inspect managed config backups";
inline constexpr const char* kBackupUnreadable = "Could not inspect managed config backup";
inline constexpr const char* kEngineFileUnreadable =
    "Could not read Quamor's managed provider config";

}  // namespace tep_core::cloud::device_texts
