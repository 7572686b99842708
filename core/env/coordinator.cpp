/*
 * Keeps ordinary library writes and exclusive maintenance apart, within the process through lock_
 * and between processes through two lock files in the data root. An open coordinator holds the
 * store file shared; a write adds only a shared hold on lock_. Maintenance takes lock_
 * exclusively, then the admission file, then trades its shared store lock for an exclusive one,
 * and the guard's destructor gives these back. Admissions and guards keep raw pointers into the
 * coordinator, so it must outlive them.
 */
#include "core/env/coordinator.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "core/base/files.hpp"
#include "core/base/text.hpp"

namespace tep_core::env {

namespace {

constexpr const char* kAdmissionFile = "library-admission.lock";
constexpr const char* kStoreFile = "library-store.lock";
// open_lock also recognises this refusal by its text and passes it on without adding the file
// name.
constexpr const char* kSymlinkRefused = "Library lock must not be a symbolic link";
constexpr const char* kInProgress = "Library maintenance is in progress";
// maintenance_within treats this text as the sign that waiting may help, so using it for another
// failure would make that failure retried too.
constexpr const char* kFinishWork = "Finish active library work before exporting or migrating";
constexpr const char* kAlreadyInProgress = "Library maintenance is already in progress";
constexpr const char* kCloseOther =
    "Close the other Quamor desktop or server using this library, then retry: ";
constexpr const char* kWouldBlock = "lock acquisition failed because the operation would block";
constexpr const char* kIoError = "lock acquisition failed due to I/O error";

// Twenty retries after the first attempt, 5 ms apart: about 100 ms in all.
constexpr int kRetries = 20;
constexpr auto kRetryPause = std::chrono::milliseconds(5);

// Opens one of the two lock files. A failure names the file, since the system's text
// alone ("Is a directory") would leave the person guessing which file is in the way.
Result<LockFile> open_lock(const std::filesystem::path& path) {
  auto lock = LockFile::open(path, kSymlinkRefused);
  if (lock || lock.error().message() == kSymlinkRefused) return lock;
  return fail("The library lock file " + to_valid_utf8(path.native()) + " could not be opened: " +
              lock.error().message() + ". Remove or rename what is at that place, then retry.");
}

}  // namespace

// Emptying the source leaves one owner, so the shared lock is released exactly once.
WriteAdmission::WriteAdmission(WriteAdmission&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)) {}

WriteAdmission& WriteAdmission::operator=(WriteAdmission&& other) noexcept {
  // Without this check, self-assignment would release the lock yet keep the pointer, and the
  // destructor would unlock a second time.
  if (this != &other) {
    if (lock_) lock_->unlock_shared();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

WriteAdmission::~WriteAdmission() {
  if (lock_) lock_->unlock_shared();
}

// Expects lock_ and the admission file to be held exclusively already. The exception count is
// stored so that the destructor can compare: going from 0 to 1 means the maintenance was
// interrupted, while a guard created during unwinding, 1 and still 1, is not mistaken for that.
LibraryMaintenanceGuard::LibraryMaintenanceGuard(LibraryCoordinator* coordinator,
                                                 LockFile admission)
    : coordinator_(coordinator),
      admission_(std::move(admission)),
      uncaught_at_start_(std::uncaught_exceptions()) {}

// The null coordinator makes the source's destructor return at once, so only the new guard
// releases the locks.
LibraryMaintenanceGuard::LibraryMaintenanceGuard(LibraryMaintenanceGuard&& other) noexcept
    : coordinator_(std::exchange(other.coordinator_, nullptr)),
      admission_(std::move(other.admission_)),
      uncaught_at_start_(other.uncaught_at_start_) {}

LibraryMaintenanceGuard::~LibraryMaintenanceGuard() {
  if (!coordinator_) return;
  // The store file goes back to shared before anything else is let go, so another process
  // never finds both files free while this process still counts as open.
  (void)coordinator_->store_.unlock();
  (void)coordinator_->store_.lock_shared_blocking();
  (void)admission_.unlock();
  // A maintenance interrupted by an exception may have left the library half-changed;
  // no later work of this process is admitted on it.
  if (std::uncaught_exceptions() > uncaught_at_start_) {
    // Stored while lock_ is still held exclusively, so whoever takes lock_ next already sees the
    // flag.
    coordinator_->damaged_.store(true, std::memory_order_release);
  }
  coordinator_->lock_.unlock();
  admission_.close();
}

LibraryCoordinator::LibraryCoordinator(std::filesystem::path data_root, LockFile store)
    : data_root_(std::move(data_root)), store_(std::move(store)) {}

LibraryCoordinator::~LibraryCoordinator() = default;

Result<std::unique_ptr<LibraryCoordinator>> LibraryCoordinator::open(
    const std::filesystem::path& data_root) {
  // The data root is the application's private data directory: owner-only from creation.
  TRY_STATUS(tep_core::ensure_dirs(data_root, tep_core::FileMode::Private));

  LockFile admission = TRY(open_lock(data_root / kAdmissionFile));
  // Maintenance holds this file exclusively, so a failed shared attempt turns the opening process
  // away. Holding it until the store lock is taken stops maintenance from starting between the two
  // steps.
  if (admission.try_lock_shared().outcome != LockOutcome::Acquired) return fail(kInProgress);

  LockFile store = TRY(open_lock(data_root / kStoreFile));
  if (store.try_lock_shared().outcome != LockOutcome::Acquired) return fail(kInProgress);

  std::unique_ptr<LibraryCoordinator> coordinator(
      new LibraryCoordinator(data_root, std::move(store)));
  // From here the shared store lock alone keeps other processes from completing the upgrade to
  // maintenance.
  admission.close();
  return coordinator;
}

// Never waits for lock_. The flag is read only after the lock is obtained, because it is set under
// the exclusive lock, and the lock must be released by hand on that path as no WriteAdmission
// exists yet.
Result<WriteAdmission> LibraryCoordinator::try_write() {
  if (!lock_.try_lock_shared()) return fail(kInProgress);
  if (damaged_.load(std::memory_order_acquire)) {
    lock_.unlock_shared();
    return fail(kInProgress);
  }
  return WriteAdmission(&lock_);
}

Result<LibraryMaintenanceGuard> LibraryCoordinator::maintenance_within(
    std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto guard = try_maintenance();
    // A damaged coordinator reports the same message as active work, so damaged() is asked
    // separately to avoid waiting for something that will not clear.
    if (guard || guard.error().message() != kFinishWork || damaged()) return guard;
    // Checked after the attempt, so even a zero bound gets one try. With 120 ms and quick
    // failures, tries fall at about 0, 50, 100 and 150 ms, slightly past the bound.
    if (std::chrono::steady_clock::now() >= end) return guard;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<LibraryMaintenanceGuard> LibraryCoordinator::try_maintenance() {
  if (!lock_.try_lock()) return fail(kFinishWork);
  if (damaged_.load(std::memory_order_acquire)) {
    lock_.unlock();
    return fail(kFinishWork);
  }

  // A lambda, so that the early returns hidden in TRY lead back to the single unlock of lock_
  // below.
  auto attempt = [this]() -> Result<LibraryMaintenanceGuard> {
    // One budget for both busy cases: twenty retries in total, not twenty for each file.
    int retries_left = kRetries;
    auto may_retry = [&retries_left] {
      if (retries_left == 0) return false;
      --retries_left;
      std::this_thread::sleep_for(kRetryPause);
      return true;
    };
    for (;;) {
      LockFile admission = TRY(open_lock(data_root_ / kAdmissionFile));
      LockAttempt admitted = admission.try_lock_exclusive();
      if (admitted.outcome == LockOutcome::Busy) {
        admission.close();
        if (may_retry()) continue;
        return fail(kAlreadyInProgress);
      }
      if (admitted.outcome == LockOutcome::Failed) return fail(kIoError);

      // The shared lock must go before the exclusive attempt. The admission file, held
      // exclusively, keeps other processes from opening the library in that gap.
      TRY_STATUS(store_.unlock());
      LockAttempt upgraded = store_.try_lock_exclusive();
      if (upgraded.outcome == LockOutcome::Acquired) {
        return LibraryMaintenanceGuard(this, std::move(admission));
      }
      // The shared lock is regained before the admission file is closed, so no other maintenance
      // can slip in while this process holds neither.
      TRY_STATUS(store_.lock_shared_blocking());
      admission.close();
      if (upgraded.outcome == LockOutcome::Busy) {
        if (may_retry()) continue;
        return fail(std::string(kCloseOther) + kWouldBlock);
      }
      return fail(std::string(kCloseOther) + kIoError);
    }
  };

  Result<LibraryMaintenanceGuard> result = attempt();
  // On success lock_ stays locked, and the guard's destructor releases it.
  if (!result) lock_.unlock();
  return result;
}

}  // namespace tep_core::env
