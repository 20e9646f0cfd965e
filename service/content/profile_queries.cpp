// Profile queries, the newest-version page walk and the profile and
// dependency-list parses.
#include "service/content/profile_queries.h"

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text.h"
#include "service/content/content_http.h"
#include "service/content/content_item.h"
#include "service/content/content_state.h"
#include "service/content/access_token.h"
#include "service/content/server_mode.h"
#include "service/host/log.h"
#include "service/host/state.h"
#include "service/host/text_helpers.h"
#include "service/host/versions.h"

namespace {

using web::json::value;
using Handler = std::function<void(const value&)>;

// A query value, percent-encoded as RFC 3986 has it: the UTF-8 bytes of every
// character but the unreserved ones (letters, digits, "-", ".", "_", "~").
std::wstring Enc(const std::wstring& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::wstring out;
  for (const unsigned char c : WideToUtf8(text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += static_cast<wchar_t>(kHex[c >> 4]);
      out += static_cast<wchar_t>(kHex[c & 0xF]);
    }
  }
  return out;
}

// The profile interface's base URL; empty (with a log line and UpdateError 1)
// when the content service is not configured.
std::wstring ProfilesBase(const char* name) {
  EnsureContentSettings();
  std::wstring base = ProfilesUrl.Get();
  if (base.empty()) {
    WriteLogString(kLogWarning,
                   std::string("[") + name + "] The content service is not configured; no request is made");
    UpdateError = kContentQueryFailed;
  }
  return base;
}

int EffectivePort(const web::uri& uri) { return uri.port() > 0 ? uri.port() : 443; }

// True when `url` is an https URL on the configured content service (same host
// and port as ProfilesUrl): only such URLs get the token.
bool OnContentService(const std::wstring& url) {
  try {
    const web::uri target(WideToUtf8(url));
    const web::uri service(WideToUtf8(ProfilesUrl.Get()));
    return platform::EqualsNoCase(Utf8ToWide(target.scheme()), L"https") && !target.host().empty() &&
           platform::EqualsNoCase(Utf8ToWide(target.host()), Utf8ToWide(service.host())) &&
           EffectivePort(target) == EffectivePort(service) && target.user_info().empty();
  } catch (const std::exception&) {
    return false;
  }
}

void LogNotFollowed(const char* name, const std::wstring& url) {
  WriteLogString(kLogWarning, std::string("[") + name +
                                  "] Not an https URL of the content service, not followed: " + WideToUtf8(url));
}

bool HasDigit(const std::wstring& text) {
  for (const wchar_t c : text) {
    if (c >= L'0' && c <= L'9') return true;
  }
  return false;
}

// "2021-03-15T08:00:00Z" -> "2021/03/15"; raises std::out_of_range for a text
// shorter than 7 characters.
std::wstring ConvertModifyDate(const std::string& text) {
  std::string date = text;
  date.replace(4, 1, "/");
  date.replace(7, 1, "/");
  return Utf8ToWide(date.substr(0, 10));
}

std::wstring NullOrString(const value& v) { return v.is_null() ? L"null" : Utf8ToWide(v.as_string()); }

// A status other than 200, once it is logged: the query got no answer. It
// passes the transfer-error handling below without a second log line.
class StatusNotAnswered : public web::http::http_exception {
 public:
  explicit StatusNotAnswered(int status) : http_exception("status_code : " + std::to_string(status)) {}
};

// The JSON of an answer of 200. A body that is empty or white space only is
// no answer: the REST library reads an empty one as null without raising,
// and every handler takes null for a list or profile that names nothing. It
// fails as a body that is not JSON by its content type does; any other body
// is read by the library as before (content type and charset checked).
pplx::task<value> ReadAnswerJson(const std::string& tag, web::http::http_response response) {
  return response.extract_vector().then([tag, response](std::vector<unsigned char> body) mutable {
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    if (std::all_of(body.begin(), body.end(), blank)) {
      throw web::http::http_exception("[" + tag + "] The answer's body is empty");
    }
    // The bytes go back into the answer under its own headers, since setting
    // a body replaces its content type.
    const web::http::http_headers headers = response.headers();
    response.set_body(std::move(body));
    response.headers() = headers;
    // The library reads an answer that names no content type as null,
    // without raising: that is no answer either.
    return response.extract_json().then([tag](value answer) {
      if (answer.is_null()) throw web::http::http_exception("[" + tag + "] The answer holds no JSON");
      return answer;
    });
  });
}

// Sends the GET and runs the status and JSON steps. `onStatus` replaces the
// default handling of a status other than 200 (the model-name query). A URL
// the REST library rejects raises here, before anything is sent. The steps
// run on the REST library's threads, inside the caller's run: what they leave
// (the page's newest item, UpdateError) is the caller's. A query that gets no
// answer (a status other than 200, a failed transfer: no connection, TLS, its
// deadline, an answer cut short, empty, of no content type or not JSON by its
// content type) raises web::http::http_exception once it is logged, as an
// answer that does not parse raises the JSON library's error: either fails the
// caller's try.
pplx::task<void> Query(const char* name, const std::wstring& url, Handler handler,
                       std::function<void(int)> onStatus = nullptr) {
  using namespace web::http;
  const std::string narrowUrl = WideToUtf8(url);
  const std::string tag = name;
  WriteLogString(kLogDebug, "[" + tag + "] Path : " + narrowUrl);
  auto client = content_http::MakeClient(narrowUrl);
  http_request request(methods::GET);
  request.headers().add("Content-Type", "application/json; charset=UTF-8");
  request.headers().add("authorization", "JWT " + WideToUtf8(JwtToken.Get()));
  const RunHandle run = CurrentRun();
  return content_http::Send(client, request)
      .then([tag, onStatus, run](http_response response) -> pplx::task<value> {
        const RunScope scope(run);
        const int status = response.status_code();
        if (status == status_codes::OK) return ReadAnswerJson(tag, response);
        content_http::IsRefusedRedirect(tag, response);
        if (onStatus) {
          onStatus(status);
        } else {
          WriteLogString(kLogWarning, "[" + tag + "] status_code : " + std::to_string(status));
          UpdateError = kContentQueryFailed;
        }
        throw StatusNotAnswered(status);
      })
      .then([tag, handler, run](pplx::task<value> answer) {
        const RunScope scope(run);
        try {
          handler(answer.get());
        } catch (const StatusNotAnswered&) {
          throw;
        } catch (const http_exception& e) {
          UpdateError = kContentQueryFailed;
          WriteLogString(kLogDebug, e.what());
          WriteLogString(kLogWarning, "[exception] " + tag);
          throw;
        }
      });
}

// Reads one list page and keeps its newest element; true when the page names
// a next page to read. A page that is not answered raises (Query).
bool ReadListPage(const char* name, const std::wstring& url, bool firstPage,
                  std::function<void(int)> onStatus = nullptr) {
  bool follow = false;
  Query(
      name, url, [&follow, firstPage](const value& page) { follow = ParseNewestPage(page, firstPage); },
      std::move(onStatus))
      .get();
  return follow;
}

// What a walk leaves for its caller, as it stood before the walk.
struct WalkFound {
  ContentItem item;
  std::wstring newestVersion;
  int32_t newestIndex;

  static WalkFound Now() { return {CurrentItem.Get(), NewestVersion.Get(), NewestIndex.load()}; }
  void PutBack() const {
    CurrentItem = item;
    NewestVersion = newestVersion;
    NewestIndex = newestIndex;
  }
};

// A walk that did not reach the list's last page ends as a failed first page
// does: the newest of the pages read may be older than the list's, so none of
// it is taken, and the query has failed (its error raised to the caller).
[[noreturn]] void WalkNotEnded(const char* name, size_t pages, const WalkFound& before,
                               std::exception_ptr failure = nullptr) {
  before.PutBack();
  UpdateError = kContentQueryFailed;
  WriteLogString(kLogWarning, std::string("[") + name + "] The list was not read to its last page (page " +
                                  std::to_string(pages) + " not read): nothing of it is taken");
  if (failure) std::rethrow_exception(failure);
  throw web::http::http_exception("The list was not read to its last page");
}

// The page walk, on the calling thread: the first page, then every "next"
// page in turn, at most kMaxWalkPages pages, none twice, and only pages of the
// content service. The returned task is complete; a first page that fails
// raises its error when the task is waited on. A walk that ends before the
// list's last page (a later page that fails in any way, the page limit, a
// next page that is not followed) is a failed query and raises too; one that
// comes back to a page it read has read the whole list.
pplx::task<void> Walk(const char* name, const std::wstring& url, std::function<void(int)> onStatus = nullptr) {
  (void)web::uri(WideToUtf8(url));  // a URL the library rejects raises at the call
  try {
    const WalkFound before = WalkFound::Now();
    std::set<std::wstring> visited{url};
    bool next = ReadListPage(name, url, true, std::move(onStatus));
    size_t pages = 1;
    while (next) {
      const std::wstring nextUrl = NextPageUrl.Get();
      if (visited.count(nextUrl) != 0) {
        WriteLogString(kLogWarning, "[GetNextPath] Page read before, the walk ends: " + WideToUtf8(nextUrl));
        break;
      }
      if (pages >= kMaxWalkPages) {
        WriteLogString(kLogWarning, "[GetNextPath] " + std::to_string(kMaxWalkPages) + " pages read, the walk ends");
        WalkNotEnded(name, pages + 1, before);
      }
      if (!OnContentService(nextUrl)) {
        LogNotFollowed("GetNextPath", nextUrl);
        WalkNotEnded(name, pages + 1, before);
      }
      visited.insert(nextUrl);
      ++pages;
      try {
        next = ReadListPage("GetNextPath", nextUrl, false);
      } catch (...) {
        WriteLog(kLogDebug, "[Server] no response");
        WalkNotEnded(name, pages, before, std::current_exception());
      }
    }
  } catch (...) {
    return pplx::task_from_exception<void>(std::current_exception());
  }
  return pplx::task_from_result();
}

// One profile's answer to the query of profile `asked`. An object without the
// members "id" and "package" (a bare id, an empty object, a page of the list)
// is no profile, one whose id is no number (a text, null) names no profile,
// and one whose id is another number is not the profile asked for: each is
// refused before anything of it is taken, with the JSON library's error, as
// an answer that does not parse.
void ParseProfileAnswer(int32_t asked, const value& profile) {
  if (profile.is_object() && !(profile.has_field("id") && profile.has_field("package"))) {
    WriteLogString(kLogWarning, "[GetProfileJson] The answer is not a profile (no id or package member)");
    throw web::json::json_exception("the answer is not a profile");
  }
  if (profile.is_object()) {
    const value& id = profile.at("id");
    if (!id.is_integer() || id.as_number().to_int64() != asked) {
      std::string shown = id.serialize();
      if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
      const std::string what = id.is_number() ? "The answer is another profile" : "The answer's id is not a number";
      WriteLogString(kLogWarning,
                     "[GetProfileJson] " + what + " (id " + shown + ", asked for " + std::to_string(asked) + ")");
      throw web::json::json_exception(what.c_str());
    }
  }
  ParseProfileItem(profile);
}

}  // namespace

bool ParseNewestPage(const value& page, bool firstPage) {
  if (page.is_null()) return false;
  bool listHandled = false;
  bool nextKnown = false;
  for (const auto& [key, member] : page.as_object()) {
    if (key == "count" && member.is_number() && member.as_double() == 0) return false;
    if (key == "previous" && member.is_null()) {
      // A walk starts from "0"; a later page that claims to be a first one
      // (a chain that leads back) must not undo what the walk found.
      if (firstPage) NewestVersion = L"0";
    } else if (member.is_array() || (member.is_object() && member.size() > 0)) {
      bool taken = false;
      for (size_t k = 0; k < member.size(); ++k) {
        const value& element = member.at(k);
        const std::wstring version = Utf8ToWide(element.at("version").as_string());
        const std::wstring candidate = KeepDigitsAndDots(version);
        if (!HasDigit(candidate)) {
          WriteLogString(kLogWarning,
                         "[ParseNewestPage] A version without a digit is skipped: \"" + WideToUtf8(version) + "\"");
          continue;
        }
        if (IsNewerVersion(candidate, NewestVersion.Get())) {
          NewestVersion = candidate;
          NewestIndex = static_cast<int32_t>(k);
          (void)element.at("id").as_integer();
          taken = true;
        }
      }
      if (taken) ParseProfileItem(member.at(static_cast<size_t>(NewestIndex.load())));
      listHandled = true;
    } else if (key == "next" && !member.is_null()) {
      NextPageUrl = Utf8ToWide(member.as_string());
      nextKnown = true;
    }
  }
  return listHandled && nextKnown;
}

void ParseProfileItem(const value& profile) {
  const auto& members = profile.as_object();
  CurrentItem.With([&](ContentItem& item) {
    for (const auto& [key, v] : members) {
      if (key == "brand" || key == "status") {
        if (!v.is_null()) (void)v.as_integer();
      } else if (key == "category") {
        item.category = v.is_null() ? 0 : v.as_integer();
      } else if (key == "id") {
        item.id = v.is_null() ? 0 : v.as_integer();
      } else if (key == "model") {
        item.model = NullOrString(v);
      } else if (key == "parameters") {
        item.parameters = NullOrString(v);
      } else if (key == "advanced_param1") {
        item.advanced_param1 = NullOrString(v);
      } else if (key == "advanced_param2") {
        item.advanced_param2 = NullOrString(v);
      } else if (key == "advanced_param3") {
        item.advanced_param3 = NullOrString(v);
      } else if (key == "package") {
        item.package = NullOrString(v);
      } else if (key == "md5") {
        item.md5 = NullOrString(v);
      } else if (key == "prerequisites") {
        item.prerequisites = NullOrString(v);
      } else if (key == "file_hash_sha256") {
        item.file_hash_sha256 = NullOrString(v);
      } else if (key == "version") {
        if (!v.is_null()) {
          item.version = Utf8ToWide(v.as_string());
          if (item.version.empty()) item.version = L"0";
        }
      } else if (key == "modify_date") {
        item.modify_date = v.is_null() ? L"0" : ConvertModifyDate(v.as_string());
      }
    }
  });
}

void ParseDependanceList(const value& page) {
  if (page.is_null()) return;
  for (const auto& [key, member] : page.as_object()) {
    if (key == "count" && member.is_number() && member.as_double() == 0) return;
    if (member.is_array() || (member.is_object() && member.size() > 0)) {
      if (member.size() > kDependanceRowCount) {
        WriteLogString(kLogWarning, "[GetDependanceIdbyCategory] list holds " + std::to_string(member.size()) +
                                        " entries, the first " + std::to_string(kDependanceRowCount) + " are kept");
      }
      for (size_t c = 0; c < member.size() && c < kDependanceRowCount; ++c) {
        const value& element = member.at(c);
        DependanceTable.With([&](DependanceRows& rows) {
          DependanceRow& row = rows[c];
          row.push_back(std::to_wstring(element.at("id").as_integer()));
          row.push_back(std::to_wstring(element.at("category").as_integer()));
          row.push_back(Utf8ToWide(element.at("model").as_string()));
          row.push_back(Utf8ToWide(element.at("version").as_string()));
          for (const char* k : {"parameters", "advanced_param1", "advanced_param2", "advanced_param3"}) {
            const std::string text = element.at(k).as_string();
            row.push_back(text.empty() ? L"null" : Utf8ToWide(text));
          }
          std::wstring date;
          try {
            const std::string text = element.at("modify_date").as_string();
            date = text.empty() ? L"0" : ConvertModifyDate(text);
          } catch (const std::exception&) {
            date = L"0";
          }
          row.push_back(date);
        });
      }
    } else if (key == "next" && !member.is_null()) {
      NextPageUrl = Utf8ToWide(member.as_string());
    }
  }
}

bool ListQueryFailed(const std::function<void()>& lookUp) {
  const int32_t before = UpdateError.load();
  UpdateError = 0;
  try {
    lookUp();
  } catch (...) {
    if (UpdateError.load() == 0) UpdateError = before;
    throw;
  }
  if (UpdateError.load() != 0) return true;
  UpdateError = before;
  return false;
}

void LogRecordKept(const std::string& tag, const std::wstring& record) {
  WriteLogString(kLogError, tag + "[GetID] The query failed, the record is kept: " + WideToUtf8(record));
}

pplx::task<void> GetModelName(const std::wstring& parameters) {
  const std::wstring base = ProfilesBase("GetModelName");
  if (base.empty()) return pplx::task_from_result();
  return Walk("GetModelName", base + L"?parameters=" + Enc(parameters), [](int status) {
    WriteLogString(kLogWarning, "[GetModelNamebyVIDPID] status_code : " + std::to_string(status));
    GetLimitedTimeToken().wait();
  });
}

pplx::task<void> GetNewestIdbyModelname(const std::wstring& model, const std::wstring& key, const std::wstring& value) {
  const std::wstring base = ProfilesBase("GetNewestIdbyModelname");
  if (base.empty()) return pplx::task_from_result();
  std::wstring url = base + L"?model=" + Enc(model);
  if (!key.empty()) url += L"&" + key + L"=" + Enc(value);
  return Walk("GetNewestIdbyModelname", url);
}

pplx::task<void> GetNewestIdbykey(const std::wstring& key, const std::wstring& value) {
  const std::wstring base = ProfilesBase("GetNewestIdbykey");
  if (base.empty()) return pplx::task_from_result();
  return Walk("GetNewestIdbykey", base + L"?" + key + L"=" + Enc(value));
}

pplx::task<void> GetNewestIdbykey2(const std::wstring& key1, const std::wstring& value1, const std::wstring& key2,
                                   const std::wstring& value2) {
  const std::wstring base = ProfilesBase("GetNewestIdbykey2");
  if (base.empty()) return pplx::task_from_result();
  std::wstring url = base + L"?" + key1 + L"=" + Enc(value1);
  if (!key2.empty()) url += L"&" + key2 + L"=" + Enc(value2);
  return Walk("GetNewestIdbykey2", url);
}

pplx::task<void> GetProfileJson(int32_t id) {
  const std::wstring base = ProfilesBase("GetProfileJson");
  if (base.empty()) return pplx::task_from_result();
  return Query("GetProfileJson", base + std::to_wstring(id) + L"/",
               [id](const value& profile) { ParseProfileAnswer(id, profile); });
}

pplx::task<void> GetDependanceIdbyCategory(const std::wstring& url, int32_t /*category*/) {
  if (ProfilesBase("GetDependanceIdbyCategory").empty()) return pplx::task_from_result();
  (void)web::uri(WideToUtf8(url));  // a URL the library rejects raises at the call
  if (!OnContentService(url)) {
    LogNotFollowed("GetDependanceIdbyCategory", url);
    UpdateError = kContentQueryFailed;
    return pplx::task_from_result();
  }
  return Query("GetDependanceIdbyCategory", url, ParseDependanceList);
}

pplx::task<void> GetNextPath(const std::wstring& url) {
  if (ProfilesBase("GetNextPath").empty()) return pplx::task_from_result();
  (void)web::uri(WideToUtf8(url));
  if (!OnContentService(url)) {
    LogNotFollowed("GetNextPath", url);
    return pplx::task_from_result();
  }
  return Walk("GetNextPath", url);
}
