// Profile queries, the newest-version page walk and the profile and
// dependency-list parses.
#include "service/content/profile_queries.h"

#include <cpprest/http_client.h>
#include <cpprest/json.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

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

std::wstring Enc(const std::wstring& text) { return ReplaceAll(text, L" ", L"%20"); }

std::wstring ProfilesBase() {
  EnsureContentSettings();
  return ProfilesUrl.Get();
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

// Sends the GET and runs the status and JSON steps. `onStatus` replaces the
// default handling of a status other than 200 (the model-name query).
pplx::task<void> Query(const char* name, const std::wstring& url, Handler handler,
                       std::function<void(int)> onStatus = nullptr) {
  using namespace web::http;
  const std::string narrowUrl = WideToUtf8(url);
  const std::string tag = name;
  WriteLogString(2, "[" + tag + "] Path : " + narrowUrl);
  auto client = content_http::MakeClient(narrowUrl);
  http_request request(methods::GET);
  request.headers().add("Content-Type", "application/json; charset=UTF-8");
  request.headers().add("authorization", "JWT " + WideToUtf8(JwtToken.Get()));
  return client.request(request)
      .then([tag, onStatus](http_response response) -> pplx::task<value> {
        const int status = response.status_code();
        if (status == status_codes::OK) return response.extract_json();
        if (onStatus) {
          onStatus(status);
        } else {
          WriteLogString(4, "[" + tag + "] status_code : " + std::to_string(status));
          UpdateError = kContentQueryFailed;
        }
        return pplx::task_from_result(value::null());
      })
      .then([tag, handler](pplx::task<value> answer) {
        try {
          handler(answer.get());
        } catch (const http_exception& e) {
          UpdateError = kContentQueryFailed;
          WriteLogString(2, e.what());
          WriteLogString(4, "[exception] " + tag);
        }
      });
}

void WalkPage(const value& page, int depth);

pplx::task<void> NextPath(const std::wstring& url, int depth) {
  return Query("GetNextPath", url, [depth](const value& page) { WalkPage(page, depth); });
}

void WalkPage(const value& page, int depth) {
  if (page.is_null()) return;
  bool listHandled = false;
  bool nextKnown = false;
  for (const auto& [key, member] : page.as_object()) {
    if (key == "count" && member.is_number() && member.as_double() == 0) return;
    if (key == "previous" && member.is_null()) {
      NewestVersion = L"0";
    } else if (member.is_array() || (member.is_object() && member.size() > 0)) {
      bool taken = false;
      for (size_t k = 0; k < member.size(); ++k) {
        const value& element = member.at(k);
        const std::wstring candidate = KeepDigitsAndDots(Utf8ToWide(element.at("version").as_string()));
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
    if (listHandled && nextKnown) {
      nextKnown = false;  // each page is followed once
      try {
        if (depth >= kMaxNextPages) throw std::length_error("too many pages");
        NextPath(NextPageUrl.Get(), depth + 1).wait();
      } catch (...) {
        WriteLog(2, "[Server] no response");
        return;
      }
    }
  }
}

}  // namespace

void ParseNewestPage(const value& page) { WalkPage(page, 0); }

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
        WriteLogString(4, "[GetDependanceIdbyCategory] list holds " + std::to_string(member.size()) +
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

pplx::task<void> GetModelName(const std::wstring& parameters) {
  return Query("GetModelName", ProfilesBase() + L"?parameters=" + parameters, ParseNewestPage, [](int status) {
    WriteLogString(4, "[GetModelNamebyVIDPID] status_code : " + std::to_string(status));
    GetLimitedTimeToken().wait();
  });
}

pplx::task<void> GetNewestIdbyModelname(const std::wstring& model, const std::wstring& key, const std::wstring& value) {
  std::wstring url = ProfilesBase() + L"?model=" + Enc(model);
  if (!key.empty()) url += L"&" + key + L"=" + value;
  return Query("GetNewestIdbyModelname", url, ParseNewestPage);
}

pplx::task<void> GetNewestIdbykey(const std::wstring& key, const std::wstring& value) {
  return Query("GetNewestIdbykey", ProfilesBase() + L"?" + key + L"=" + Enc(value), ParseNewestPage);
}

pplx::task<void> GetNewestIdbykey2(const std::wstring& key1, const std::wstring& value1, const std::wstring& key2,
                                   const std::wstring& value2) {
  std::wstring url = ProfilesBase() + L"?" + key1 + L"=" + Enc(value1);
  if (!key2.empty()) url += L"&" + key2 + L"=" + Enc(value2);
  return Query("GetNewestIdbykey2", url, ParseNewestPage);
}

pplx::task<void> GetProfileJson(int32_t id) {
  return Query("GetProfileJson", ProfilesBase() + std::to_wstring(id) + L"/", ParseProfileItem);
}

pplx::task<void> GetDependanceIdbyCategory(const std::wstring& url, int32_t /*category*/) {
  return Query("GetDependanceIdbyCategory", url, ParseDependanceList);
}

pplx::task<void> GetNextPath(const std::wstring& url) { return NextPath(url, 0); }
