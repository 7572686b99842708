#pragma once
// Library admission: whether library work may go ahead now, for one data root.
//
// Writes may run side by side; maintenance (the whole-library export, the migration into
// the internal store) must run alone. Inside the process a reader-writer lock decides;
// between processes two flock'ed files in the data root do:
//   library-admission.lock  shared for the moment of open; exclusive during maintenance
//   library-store.lock      shared by every open coordinator; exclusive during maintenance
// Nothing here waits for the in-process lock, apart from `maintenance_within`: every
// attempt succeeds at once or returns the sentence the caller hands to the user unchanged.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <shared_mutex>

#include "core/base/lock_file.hpp"
#include "core/base/result.hpp"

namespace tep_core::env {

class LibraryCoordinator;

// A shared hold of the coordinator's in-process lock. Holds no file. Must not outlive
// the coordinator.
class WriteAdmission {
 public:
  WriteAdmission(WriteAdmission&& other) noexcept;
  WriteAdmission& operator=(WriteAdmission&& other) noexcept;
  WriteAdmission(const WriteAdmission&) = delete;
  WriteAdmission& operator=(const WriteAdmission&) = delete;
  ~WriteAdmission();

 private:
  friend class LibraryCoordinator;
  explicit WriteAdmission(std::shared_mutex* lock) : lock_(lock) {}
  std::shared_mutex* lock_;
};

// Exclusive library maintenance. Releasing it (destroying it) turns the store file back
// to shared, frees the admission file and then the in-process lock. Released while its
// thread unwinds from an exception, it leaves the coordinator damaged: no later write or
// maintenance is admitted in this process. Must not outlive the coordinator.
class LibraryMaintenanceGuard {
 public:
  LibraryMaintenanceGuard(LibraryMaintenanceGuard&& other) noexcept;
  LibraryMaintenanceGuard& operator=(LibraryMaintenanceGuard&&) = delete;
  LibraryMaintenanceGuard(const LibraryMaintenanceGuard&) = delete;
  LibraryMaintenanceGuard& operator=(const LibraryMaintenanceGuard&) = delete;
  ~LibraryMaintenanceGuard();

 private:
  friend class LibraryCoordinator;
  LibraryMaintenanceGuard(LibraryCoordinator* coordinator, LockFile admission);
  LibraryCoordinator* coordinator_;
  LockFile admission_;
  int uncaught_at_start_;
};

class LibraryCoordinator {
 public:
  // Opens the coordinator on `data_root` (created 0700 with its missing parents). Fails
  // with "Library maintenance is in progress" while another process holds maintenance,
  // "Library lock must not be a symbolic link", or the system's error text.
  [[nodiscard]] static Result<std::unique_ptr<LibraryCoordinator>> open(
      const std::filesystem::path& data_root);

  LibraryCoordinator(const LibraryCoordinator&) = delete;
  LibraryCoordinator& operator=(const LibraryCoordinator&) = delete;
  ~LibraryCoordinator();

  // Never blocks and makes no system call. Fails with "Library maintenance is in
  // progress" while a maintenance guard exists or after a damaged release.
  [[nodiscard]] Result<WriteAdmission> try_write();

  // Exclusive maintenance: no write of this process in flight and no other process with
  // the library open. Retries a busy file up to 20 times, 5 ms apart.
  [[nodiscard]] Result<LibraryMaintenanceGuard> try_maintenance();

  // As `try_maintenance`, but while writes of this process are still in flight it tries
  // again every 50 ms for up to `bound` before failing with the same sentence. For the
  // start-up step, which must not fail because an engine restart or a save happened to be
  // running at that moment; a damaged library and other processes are not waited for.
  [[nodiscard]] Result<LibraryMaintenanceGuard> maintenance_within(std::chrono::milliseconds bound);

  const std::filesystem::path& data_root() const { return data_root_; }
  bool damaged() const { return damaged_.load(std::memory_order_acquire); }

 private:
  friend class LibraryMaintenanceGuard;
  LibraryCoordinator(std::filesystem::path data_root, LockFile store);

  std::filesystem::path data_root_;
  std::shared_mutex lock_;
  std::atomic<bool> damaged_{false};
  LockFile store_;
};

}  // namespace tep_core::env
