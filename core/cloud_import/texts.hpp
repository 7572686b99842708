#pragma once
// Every message and code of the cloud import, word for word; the commands and the tests
// take them from here.
namespace tep_core::cloud_import::text {

inline constexpr char kAccountChanged[] = "The signed-in account changed. Drop the files again.";
inline constexpr char kUnsupportedType[] = "Unsupported type.";
inline constexpr char kFileUnreadable[] = "This file could not be read.";
inline constexpr char kTooLarge[] = "Too large.";
inline constexpr char kUploadUnfinished[] = "The upload did not finish. Drop the file again.";
inline constexpr char kUploadClient[] = "Could not create upload client";
inline constexpr char kUploadFailed[] = "Upload failed";
inline constexpr char kInvalidImportId[] = "invalid import id";
inline constexpr char kSignedOut[] = "signed_out";
inline constexpr char kInvalidProject[] = "Invalid project id.";
inline constexpr char kInvalidJob[] = "Invalid import id.";
inline constexpr char kWrongGoogleAccount[] =
    "This Google Doc belongs to another Google account than the connected one.";

// The events of one import are named by this prefix and the import id.
inline constexpr char kImportEventPrefix[] = "quamor-import:";
inline constexpr char kWebDownloadEvent[] = "quamor-web-download";

}  // namespace tep_core::cloud_import::text
