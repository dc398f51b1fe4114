#pragma once
// Runs principal-store work (SQLite, password derivations) on a thread of its own, so that
// slow password checks never hold up the I/O threads. One thread: the store is never used
// by two tasks at once.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <type_traits>

#include "core/base/async.hpp"
#include "tools/devbroker/principal_store.hpp"

namespace zorv::devbroker {

class StoreWorker {
 public:
  explicit StoreWorker(PrincipalStore store) : store_(std::move(store)) {}
  ~StoreWorker() { pool_.join(); }

  // Runs `work(store)` on the store thread and resumes the caller on its own executor with
  // the result. An exception inside `work` is rethrown to the caller.
  template <class F>
  awaitable<std::invoke_result_t<F&, PrincipalStore&>> run(F work) {
    // Not a coroutine itself, and the coroutine below takes only a pointer and a shared
    // handle: GCC 12 mishandles coroutine parameters and captures of class type.
    using R = std::invoke_result_t<F&, PrincipalStore&>;
    return asio::co_spawn(pool_, invoke<R, F>(&store_, std::make_shared<F>(std::move(work))), asio::use_awaitable);
  }

  // Direct use before the Broker serves anyone (start-up).
  PrincipalStore& unguarded() { return store_; }

  void stop() { pool_.stop(); }

 private:
  template <class R, class F>
  static awaitable<R> invoke(PrincipalStore* store, std::shared_ptr<F> work) {
    co_return (*work)(*store);
  }

  PrincipalStore store_;
  asio::thread_pool pool_{1};
};

}  // namespace zorv::devbroker
