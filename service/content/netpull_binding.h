// The download library, loaded at run time by its full path, with 19 of its
// exports bound by name into NetpullApi. Only the package download calls them,
// and only after binding has succeeded.
#pragma once
#include <cstdint>
#include <string>

#include "netpull/netpull.h"

// Where the service finds the library: its own program folder.
inline const std::wstring NetpullLibraryPath = L"C:\\Program Files (x86)\\Kova\\Vyx Pulse Agent\\netpull.dll";

struct NetpullFunctions {
  decltype(&::isNetWorkConnect) isNetWorkConnect;
  decltype(&::getDownLoadHandle) getDownLoadHandle;
  decltype(&::runDownLoad) runDownLoad;
  decltype(&::freeDownLoadHandle) freeDownLoadHandle;
  decltype(&::registerNetWorkListen) registerNetWorkListen;
  decltype(&::unRegisterNetWorkListen) unRegisterNetWorkListen;
  decltype(&::getDownLoadFullHandle) getDownLoadFullHandle;
  decltype(&::stopDownLoad) stopDownLoad;
  decltype(&::getDownLoadFileInfo) getDownLoadFileInfo;
  decltype(&::changeReportMinMax) changeReportMinMax;
  decltype(&::onDetachLeave) onDetachLeave;
  decltype(&::getDownLoadHandleByUrl) getDownLoadHandleByUrl;
  decltype(&::getDownLoadFullHandleByUrl) getDownLoadFullHandleByUrl;
  decltype(&::setDownLoadInterruptReport) setDownLoadInterruptReport;
  decltype(&::getDownLoadReportValue) getDownLoadReportValue;
  decltype(&::setReportContextCallBack) setReportContextCallBack;
  decltype(&::setServiceFileNotFoundRetryTime) setServiceFileNotFoundRetryTime;
  decltype(&::setServiceNotConnectRetryTime) setServiceNotConnectRetryTime;
  decltype(&::setIgnoreCertCheck) setIgnoreCertCheck;
};

// Valid once BindDownloadLibrary has answered 1 (NetpullModule set); stays
// valid for the life of the process.
extern NetpullFunctions NetpullApi;

// Loads the library (Windows path) and binds the 19 exports in order. 1 on
// success; 0 when it is already bound, cannot be loaded, or lacks an export
// (the library is unloaded again and nothing stays bound, so a later call
// loads it afresh).
int32_t BindDownloadLibrary(const std::wstring& path);
