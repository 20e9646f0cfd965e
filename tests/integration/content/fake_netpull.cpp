// A broken stand-in for the download library: it exports the names of the
// real one except the one that FAKE_NETPULL_OMIT names (1: the first the
// service binds, 19: the last). None of them is ever called.
#define EXPORT extern "C" __attribute__((visibility("default"))) void

#if FAKE_NETPULL_OMIT != 1
EXPORT isNetWorkConnect() {}
#endif
EXPORT getDownLoadHandle() {}
EXPORT runDownLoad() {}
EXPORT freeDownLoadHandle() {}
EXPORT registerNetWorkListen() {}
EXPORT unRegisterNetWorkListen() {}
EXPORT getDownLoadFullHandle() {}
EXPORT stopDownLoad() {}
EXPORT getDownLoadFileInfo() {}
EXPORT changeReportMinMax() {}
EXPORT onDetachLeave() {}
EXPORT getDownLoadHandleByUrl() {}
EXPORT getDownLoadFullHandleByUrl() {}
EXPORT setDownLoadInterruptReport() {}
EXPORT getDownLoadReportValue() {}
EXPORT setReportContextCallBack() {}
EXPORT setServiceFileNotFoundRetryTime() {}
EXPORT setServiceNotConnectRetryTime() {}
#if FAKE_NETPULL_OMIT != 19
EXPORT setIgnoreCertCheck() {}
#endif
