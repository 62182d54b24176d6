#pragma once
// What the HTTP API's routes work on, for as long as the server runs.
#include <spdlog/logger.h>

#include <atomic>
#include <memory>

#include "async/worker_pool.hpp"
#include "config.hpp"
#include "recognizer.hpp"
#include "store.hpp"

namespace qz {

struct Api {
  Api(Config config, std::shared_ptr<spdlog::logger> log) : config(std::move(config)), log(std::move(log)) {}

  const Config config;
  const std::shared_ptr<spdlog::logger> log;
  std::unique_ptr<Store> store;  // set once, before `ready`
  std::atomic<bool> ready{false};
  std::atomic<bool> stopping{false};
  Recognizer recognizer;             // used on the recognition worker only
  orvex::WorkerPool recognition{1};  // one recognition at a time; its thread ends first
};

}  // namespace qz
