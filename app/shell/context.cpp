/*
 * Gathers the fixed descriptions and the decoded icon into one ShellContext, and proves that the
 * embedded files can be read before a window depends on them. The page files are inflated as a
 * test and then dropped, while the icon is kept as a pixbuf. The work runs on a thread of its own,
 * whose result the caller collects after joining it. Bad embedded data comes back as a failed
 * Result, but a thread that cannot be created ends the process.
 */
#include "app/shell/context.hpp"

#include <pthread.h>

#include <optional>

#include "app/assets/assets.hpp"
#include "app/bridge/app_uri.hpp"
#include "app/shell/fatal.hpp"
#include "core/base/version.hpp"

namespace zorv::gtk {

namespace {

constexpr std::size_t kContextStackBytes = 8u << 20;

Result<GObjectPtr<GdkPixbuf>> decode_icon() {
  const EmbeddedFile* file = find_icon();
  if (!file) return fail("the application icon is not embedded");
  auto png = gunzip(file->gzip);
  if (!png) return fail(png.error().wrap("inflate the application icon"));
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return fail("no PNG loader is available for the application icon");
  GError* raw = nullptr;
  // A failed write already closes the loader, so close runs only after a successful write. That
  // also means at most one of the two calls sets raw.
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()), png->size(), &raw) &&
            gdk_pixbuf_loader_close(loader.get(), &raw);
  GErrorPtr error(raw);
  if (!ok) return fail(Error("decode the application icon", Error(error ? error->message : "unknown error")));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) return fail("decode the application icon: no image");
  // The loader owns the pixbuf it returns; the extra reference keeps the image alive when the
  // loader is released here.
  return retain(pixbuf);
}

Status check_page() {
  for (std::string_view path : {"/index.html", "/assets/app.js", "/assets/app.css"}) {
    const EmbeddedFile* file = find_asset(path);
    if (!file) return fail("the page file " + std::string(path) + " is not embedded");
    if (auto body = gunzip(file->gzip); !body) return fail(body.error().wrap("inflate the page file " + std::string(path)));
  }
  return {};
}

}  // namespace

Result<ShellContext> build_context() {
  ShellContext context;
  context.app = {"ZORV Client", std::string(version()), "ZORV cross-platform desktop management client"};
  context.window = {"main", "ZORV Client", std::string(kAppUri), 1180, 850, 320, 420};
  if (auto page = check_page(); !page) return fail(page.error());
  auto icon = decode_icon();
  if (!icon) return fail(icon.error());
  context.icon = std::move(*icon);
  return context;
}

Result<ShellContext> build_context_on_large_stack() {
  struct Job {
    // Empty until the thread stores its outcome, so no placeholder Result has to be made up.
    std::optional<Result<ShellContext>> outcome;
  } job;
  // Without captures the lambda converts to the plain function pointer pthread_create needs; job
  // reaches it through arg.
  auto body = [](void* arg) -> void* {
    static_cast<Job*>(arg)->outcome.emplace(build_context());
    return nullptr;
  };

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) stop_process("unable to create thread with 8MiB stack");
  pthread_t thread;
  const bool created = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
                       pthread_create(&thread, &attr, body, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) stop_process("unable to create thread with 8MiB stack");
  // job lives on this stack, so the join must come before returning, and it also makes the
  // thread's write to outcome visible here.
  pthread_join(thread, nullptr);
  return std::move(*job.outcome);
}

}  // namespace zorv::gtk
