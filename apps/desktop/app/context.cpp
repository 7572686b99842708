/*
 * Fills one AppContext from built-in values and hands it out as a shared pointer to const, so
 * holders read the same object without changing it. The development address and the version are
 * checked on the way, and either failing returns an error instead of a half-filled context. The
 * threaded entry point runs that builder, joins the thread and only then reads the result, so its
 * caller gets a complete context or the process ends.
 */
#include "apps/desktop/app/context.hpp"

#include <pthread.h>

#include <boost/url/parse.hpp>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace vexa_workbench::app {

namespace {

constexpr const char* kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDQ2MUVGQUFFMTk3OUYxMgpSV1FTbjVmaHF1"
    "OWgxS1pQS1JESFdZMVZSUkRDY2tsRGNtVlZIdWhIeGg3ejIwdmZUeUpYWDMrVQo=";

// The window icon: a round mark in the product's blue, drawn once.
std::vector<unsigned char> draw_default_icon() {
  std::vector<unsigned char> rgba(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The centre lies between pixels 15 and 16, which keeps the disc symmetric over 0 to 31. In
      // row 15, x = 0 gives 240.25 + 0.25 = 240.5, above 225, and stays transparent; x = 1 gives
      // 210.5 and is painted.
      double dx = x - 15.5, dy = y - 15.5;
      if (dx * dx + dy * dy > 15.0 * 15.0) continue;
      unsigned char* p = &rgba[(y * 32 + x) * 4];
      p[0] = 0x2f, p[1] = 0x6f, p[2] = 0xeb, p[3] = 0xff;
    }
  return rgba;
}

// Accepts exactly three dot-separated numbers without leading zeros: "1.2.3" passes, while "1.2",
// "01.2.3" and "1.2.3-beta" fail.
bool parses_as_semver(const std::string& v) {
  static const std::regex semver(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$)");
  return std::regex_match(v, semver);
}

}  // namespace

tep_core::Result<std::shared_ptr<const AppContext>> build_context() {
  auto ctx = std::make_shared<AppContext>();
  ctx->product_name = "Quamor";
  ctx->version = VEXA_VERSION;
  ctx->identifier = kApplicationId;

  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Quamor";
  main.width = 1440;
  main.height = 900;
  main.min_width = 1000;
  main.min_height = 640;
  main.traffic_light_position = std::make_pair(13.0, 26.0);
  main.transparent = true;
  main.hidden_title = true;
  ctx->windows.push_back(main);

  ctx->frontend_dist = "../dist";
  ctx->dev_url = "http://localhost:5173/";
  if (!boost::urls::parse_absolute_uri(ctx->dev_url))
    return tep_core::fail("The development address does not parse.");
  ctx->icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                "icons/icon.ico"};
  ctx->external_bins = {"binaries/opencode", "binaries/uv", "binaries/agent-browser",
                        "binaries/tep"};

  ctx->updater.endpoints = {"https://updates.quamor.invalid/latest.json"};
  ctx->updater.pubkey = kUpdaterPubkey;
  tep_core::Json updater = tep_core::Json::object();
  // The plugin settings repeat the updater struct, so its fields must be set before this copy.
  updater["endpoints"] = ctx->updater.endpoints;
  updater["pubkey"] = ctx->updater.pubkey;
  updater["windows"] = {{"installMode", ctx->updater.windows_install_mode}};
  ctx->plugins = tep_core::Json::object();
  ctx->plugins["updater"] = std::move(updater);

  if (!parses_as_semver(ctx->version))
    return tep_core::fail("The application version " + ctx->version +
                          " is not a semantic version.");
  ctx->package = {"Quamor", ctx->version, "The Quamor workbench contributors", "Tepwork Desktop",
                  "vexa-workbench"};
  ctx->default_window_icon = draw_default_icon();
  return std::shared_ptr<const AppContext>(std::move(ctx));
}

std::shared_ptr<const AppContext> build_context_on_own_thread() {
  struct Job {
    // Starts as a failure because a Result must hold something; the thread overwrites it.
    tep_core::Result<std::shared_ptr<const AppContext>> result = tep_core::fail("not built");
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        j->result = build_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "fatal: unable to create thread with 8MiB stack\n");
    std::abort();
  }
  // The thread writes into `job` on this stack frame, so the join must come before the result is
  // read or the function returns.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "The generated application context failed during creation: %s\n",
                 job.result.error().message().c_str());
    std::exit(101);
  }
  return *job.result;
}

}  // namespace vexa_workbench::app
