// Queries of the content service's profile interface. Each is a GET that
// carries the token (fetch it first with GetLimitedToken) and returns a task
// that the calling flow waits on; the result is left in CurrentItem or
// DependanceTable, never returned. Query values are percent-encoded (RFC
// 3986); keys are inserted as given. The list queries walk their pages on the
// calling thread and return a completed task. Nothing is sent when the content
// host is not configured (a log line, UpdateError 1), and a dependency-list
// or next-page URL that is not an https URL of the content service is not
// followed (a log line; UpdateError 1 for the dependency list).
//
// How a query fails: a status other than 200 sets UpdateError 1 (the model-name
// query renews the token instead); an HTTP-level error (no connection, TLS,
// time-out, an answer that is not JSON by its content type) is logged, sets
// UpdateError 1 and completes the task normally; every other error (malformed
// JSON, wrong value types, a URL the library rejects) is raised to the waiting
// caller, whose catch-all logs its own "no response" line. GetProfileJson
// raises the HTTP-level error too (after its log lines), and refuses an answer
// without the members "id" and "package" with the JSON library's error: an
// unusable profile answer always fails the caller's try, which never goes on
// with what an earlier list answer left in CurrentItem.
#pragma once
#include <pplx/pplxtasks.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Declared only, so that users of this header do not pull in cpprest's U()
// macro (it clashes with other libraries' template parameters).
namespace web::json {
class value;
}

// A walk reads at most this many pages (the first one included); it never
// reads a page twice, and it follows a "next" page only when that is an https
// URL of the content service (the page is asked for with the token).
inline constexpr size_t kMaxWalkPages = 1000;

pplx::task<void> GetModelName(const std::wstring& parameters);
pplx::task<void> GetNewestIdbyModelname(const std::wstring& model, const std::wstring& key, const std::wstring& value);
pplx::task<void> GetNewestIdbykey(const std::wstring& key, const std::wstring& value);
pplx::task<void> GetNewestIdbykey2(const std::wstring& key1, const std::wstring& value1, const std::wstring& key2,
                                   const std::wstring& value2);
pplx::task<void> GetProfileJson(int32_t id);
// `category` is not used by the request; the caller filters afterwards.
pplx::task<void> GetDependanceIdbyCategory(const std::wstring& url, int32_t category);
pplx::task<void> GetNextPath(const std::wstring& url);

// The JSON handlers (run on the answer of the queries above). ParseNewestPage
// keeps the page's newest element (elements whose version holds no digit are
// skipped with a log line) and tells whether the page names a next page to
// read (left in NextPageUrl). A null "previous" starts the newest version
// from "0" only on the first page of a walk.
bool ParseNewestPage(const web::json::value& page, bool firstPage = true);
void ParseProfileItem(const web::json::value& profile);
void ParseDependanceList(const web::json::value& page);
