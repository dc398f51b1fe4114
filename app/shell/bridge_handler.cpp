#include "app/shell/bridge_handler.hpp"

#include <cstdio>
#include <exception>
#include <memory>

#include "app/bridge/app_uri.hpp"
#include "app/shell/gobject_ptr.hpp"
#include "core/base/runtime.hpp"
#include "core/base/text.hpp"
#include "core/commands/runner.hpp"

namespace zorv::gtk {

namespace {

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// One call in flight. Created and destroyed on the main thread; the task that runs the
// command only carries it and fills in `answer`.
struct PendingCall {
  ReplyPtr reply;
  GObjectPtr<JSCContext> js;  // the context the page's value came from; replies are built in it
  std::string cmd;  // for tracing
  AnswerReply answer;
  bool trace = false;
};

void answer_now(PendingCall& call) {
  if (call.answer.ok) {
    // The result travels as its JSON text: a converted object would lose its key order.
    GObjectPtr<JSCValue> value(jsc_value_new_string(call.js.get(), call.answer.text.c_str()));
    if (value) {
      webkit_script_message_reply_return_value(call.reply.get(), value.get());
    } else {
      webkit_script_message_reply_return_error_message(call.reply.get(), "the command's result could not be read");
    }
  } else {
    webkit_script_message_reply_return_error_message(call.reply.get(), call.answer.text.c_str());
  }
  if (call.trace) {
    std::fprintf(stderr, "zorv-client: served %s (%s)\n", dump_safe(json(call.cmd)).c_str(), call.answer.ok ? "ok" : "error");
  }
}

// Hands the finished call back to the main loop. An idle source, not g_main_context_invoke:
// after the loop has ended the latter would run the reply on this runtime thread.
void answer_on_main_loop(std::unique_ptr<PendingCall> call) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        answer_now(*static_cast<PendingCall*>(data));
        return G_SOURCE_REMOVE;
      },
      call.release(), [](gpointer data) { delete static_cast<PendingCall*>(data); });
}

awaitable<void> serve(BridgeTarget& target, std::unique_ptr<PendingCall> call, std::string text) {
  auto answer = co_await run_call(target.app, std::move(text), target.handler);
  call->cmd = std::move(answer.cmd);
  call->answer = answer_reply(answer.result);
  answer_on_main_loop(std::move(call));
}

// The message's text, when the page that sent it is the application's own.
Result<std::string> read_message(const BridgeTarget& target, JSCValue* value) {
  const char* page = webkit_web_view_get_uri(target.view);
  if (!page || !is_app_uri(page)) return fail("bridge call refused: the page is not the application's own");
  if (!jsc_value_is_string(value)) return fail("bridge message must be a JSON text");
  GCharPtr text(jsc_value_to_string(value));
  if (!text) return fail("bridge message could not be read");
  return std::string(text.get());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& target = *static_cast<BridgeTarget*>(data);
  auto call = std::make_unique<PendingCall>();
  call->reply.reset(webkit_script_message_reply_ref(reply));
  call->js = retain(jsc_value_get_context(value));
  call->trace = target.trace;

  auto message = read_message(target, value);
  if (!message) {
    call->answer = {false, valid_utf8(message.error().text())};
    answer_now(*call);
    return TRUE;
  }
  spawn_detached(target.executor, serve(target, std::move(call), std::move(*message)), "bridge command");
  return TRUE;
}

}  // namespace

void register_bridge(WebKitUserContentManager* manager, BridgeTarget& target) {
  g_signal_connect(manager, "script-message-with-reply-received::zorv", G_CALLBACK(on_message), &target);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "zorv", nullptr);
}

}  // namespace zorv::gtk
