// Country-code query: the answer body is read as bytes whatever its status
// (but a redirect, which fails the query) or content type, and only the
// position of the first "CN" counts.
#include "service/content/country_code.h"

#include <cpprest/http_client.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/text.h"
#include "service/content/content_http.h"
#include "service/content/content_state.h"
#include "service/content/server_mode.h"
#include "service/host/log.h"
#include "service/host/registry_helpers.h"
#include "service/host/state.h"

void GetCountryCode() {
  const std::wstring configured = GetPackageRegValue(kCountryCodeHostSetting);
  if (!IsHostConfigured(configured)) {
    WriteLog(kLogWarning, "[GetCountryCode] CountryCodeHost is not configured; no request is made");
    UpdateError = kContentQueryFailed;
    return;
  }
  try {
    const std::string host = WideToUtf8(configured);
    const std::string url = "https://" + host + ":" + std::to_string(kCountryCodePort) + kCountryCodePath;
    auto client = content_http::MakeClient(url);
    web::http::http_response response = content_http::Send(client, web::http::http_request(web::http::methods::GET)).get();
    if (content_http::IsRefusedRedirect("GetCountryCode", response)) {
      UpdateError = kContentQueryFailed;
      return;
    }
    const std::vector<unsigned char> bytes = response.extract_vector().get();
    const std::string body(bytes.begin(), bytes.end());
    IsChinaRegion = body.find("CN") == kCountryCodeOffset;
  } catch (const std::exception&) {
    UpdateError = kContentQueryFailed;
    WriteLog(kLogError, "[exception] GetCountryCode");
  }
}
