// The client of the control centre's named pipe "\\.\pipe\LumoPipe1" (a Unix
// stream socket at run/pipe/LumoPipe1). It connects once recovery is done,
// reads the control centre's messages (8-byte VPAP header, then the payload),
// acts on the rescan answers itself and hands the requests to the handlers
// registered for them (request_handlers.h), and offers the writers with which
// the other flows talk to the control centre.
//
// The reader reconnects after the pipe breaks, retrying every 5000 ms. A
// header with a wrong signature is dropped with a log line (the next 8 bytes
// are read as a new header); a message of an unknown version is logged and its
// payload read and thrown away in small pieces; one announcing more than
// kVPAPMaxPayloadBytes is logged and the pipe opened afresh; a message that
// stalls half-way is dropped. A message the writers cannot write whole within
// kPipeSendTimeoutMs shuts the pipe down, so that the reader opens it afresh.
#pragma once
#include <cstdint>
#include <string>

#include "service/ipc/kova_value_set.h"
#include "service/ipc/vpap_message.h"

inline constexpr const wchar_t* kControlCenterPipeName = L"\\\\.\\pipe\\LumoPipe1";
// How long the rest of a message may take once its first byte is there, and
// how long one message may take to be written (program time).
inline constexpr uint64_t kPipeFrameTimeoutMs = 5000;
inline constexpr uint64_t kPipeSendTimeoutMs = 5000;

// Message codes of the control centre's MsgInfo entries.
inline constexpr int32_t kMsgRescanEnd = 13;       // RESCANEND
inline constexpr int32_t kMsgSetScriptName = 14;   // SET_SCRIPT_NAME
inline constexpr int32_t kMsgLedChanges = 15;      // LED_CHANGES
inline constexpr int32_t kMsgGetLightingMode = 17; // GET_LIGHTING_MODE

// The body of the pipe work item: waits for IsRecoveryDone, connects and runs
// the pipe reader; returns only when the reader has ended.
void StartPipeClient();
// Connects (retrying every 5000 ms), then runs PipeReaderThread on a new
// thread and waits for it.
void ConnectControlCenterPipe();
// The reader loop; reconnects by itself when the pipe breaks.
void PipeReaderThread();

// Writes the header, then the payload when `length` is not 0 and it is given.
// One message is written whole before the next one starts. Nothing is written
// while no pipe is open.
void WritePipeMessage(const uint8_t (&header)[kVPAPHeaderBytes], const uint8_t* payload, int32_t length);
// The set serialised, with the header 0x23 0x02 0x01 0x03 and its length.
void SendValueSetMessage(const KovaValueSet& set);
// The message serialised, with the header 0x23 0x02 0x01 `payloadType` and its length.
void SendSerialisedMessage(uint8_t payloadType, VPAPMessage& message);
// SendSerialisedMessage with payload type 1.
void SendDeviceMessage(VPAPDeviceMessage& message);
