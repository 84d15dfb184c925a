// The libcurl side of WebClient, shared by the GET and the feedback post.
#pragma once

#include <curl/curl.h>

#include <string>

#include "web/web.h"

struct WebClient::Impl {
  CURL* handle = nullptr;
  LogChannel* log = nullptr;
};

// Runs one request on the client's handle after the caller set its method and body: applies the
// URL, the limits and the common options, collects the answer's body. Results as WebGet.
int WebPerform(WebClient& client, const char* what, const std::string& url,
               const WebTimeouts& limits, std::string& body, std::string& error,
               const WebProgressHook& progress);
