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
// How a query fails: one that gets no answer (a status other than 200, an
// HTTP-level error: no connection, TLS, its deadline, an answer cut short,
// a body that is empty or white space only, or one not JSON by its content
// type) is logged, sets UpdateError 1 (the model-name query renews the token
// instead) and raises web::http::http_exception to the waiting caller; an
// answer that cannot be read (malformed JSON, wrong value types) raises the
// JSON library's error, and a URL the library rejects raises at the call.
// Either fails the caller's try (content_http::LookUp), which is then retried
// within its bounds, and a check whose tries all failed keeps its record as it
// was (LogRecordKept). GetProfileJson refuses an answer without the members
// "id" and "package" with the JSON library's error: an unusable profile
// answer always fails the caller's try, which never goes on with what an
// earlier list answer left in CurrentItem. An answer of 200 whose JSON names
// no profile or holds an empty list (such as {} or a page without rows) is an
// answer.
//
// A list query is one walk of the list's pages and succeeds only when it
// reaches the last page: a walk that ends before it (a page that fails by its
// status, by an HTTP-level error such as its deadline or the run's request
// bound, or by an answer that does not parse; the page limit; a next page that
// is not followed) is a failed query: UpdateError 1, a log line, CurrentItem,
// NewestVersion and NewestIndex as they stood before the walk, and the error
// raised, so that the caller keeps the offer its record had. A walk that
// reaches its end (or comes back to a page it read) leaves the newest of all
// its pages.
#pragma once
#include <pplx/pplxtasks.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Declared only, so that users of this header do not pull in cpprest's U()
// macro (it clashes with other libraries' template parameters).
namespace web::json {
class value;
}

// A walk reads at most this many pages (the first one included); it never
// reads a page twice, and it follows a "next" page only when that is an https
// URL of the content service (the page is asked for with the token). A list
// longer than that, or whose next page is not followed, is a failed query.
inline constexpr size_t kMaxWalkPages = 1000;

// Runs `lookUp` (list queries, waited on) and tells whether one of them
// failed without raising (left UpdateError set: no request made, the content
// service not configured or a dependency-list URL not followed): a caller
// that writes what it found must then keep its record as it is, where an
// answer that names nothing writes "none found". UpdateError is as it was
// before unless a query failed; whatever `lookUp` raises goes on to the
// caller.
bool ListQueryFailed(const std::function<void()>& lookUp);

// The line of a check or item whose look-up got no answer after all its
// tries: `record` (a record's section) keeps its counts, offers, places and
// failure as they were. `tag` names the check.
void LogRecordKept(const std::string& tag, const std::wstring& record);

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
