/*
 * Answers the web view's requests for the application's scheme from the embedded files. A request
 * is matched to a file, checked for its method, and the file is inflated anew before being sent.
 * Successes and refusals alike go through one response function, which is why they carry the same
 * security and no-store headers. No state is kept between requests.
 */
#include "app/shell/page_scheme.hpp"

#include <string>

#include "app/assets/assets.hpp"
#include "app/bridge/app_uri.hpp"
#include "app/shell/gobject_ptr.hpp"

namespace zorv::gtk {

namespace {

// Finishes the request with body, which is moved to the heap because WebKit may read the stream
// after this function has returned.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view content_type,
             std::string body) {
  // The stream reads straight from the string; GBytes owns it and frees it when done.
  auto* owned = new std::string(std::move(body));
  // owned is passed twice: its data is what gets read, and the string itself is what the free
  // function deletes. It must not be changed after this, or the data pointer could go stale.
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
  // The stream takes its own reference to the bytes, so dropping the local pointers at the end
  // leaves the data alive while it is being read.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));

  const std::string type(content_type);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", std::string(kContentTypeOptions).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  constexpr std::string_view text = "text/plain; charset=utf-8";

  const EmbeddedFile* file = uri && path && is_app_uri(uri) ? find_asset(path) : nullptr;
  if (!file) return respond(request, 404, "Not Found", text, "not found");
  // The file is looked up before the method is checked, so POST gives 405 for "/index.html" but
  // 404 for an unknown path. A missing method is refused like a wrong one.
  if (!method || std::string_view(method) != "GET") return respond(request, 405, "Method Not Allowed", text, "");
  auto body = gunzip(file->gzip);
  if (!body) return respond(request, 500, "Internal Server Error", text, body.error().text());
  respond(request, 200, "OK", file->content_type, std::move(*body));
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  // Copied into a string because the calls below need null-terminated text.
  const std::string scheme(kAppScheme);
  // The null arguments are the user data and its destroy function; serve works without either.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace zorv::gtk
