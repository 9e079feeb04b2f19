// Records of the inbound SMTP tasks: the handler slot through which
// recvcontrol hands a connection to a recvworker (InbHandlerSlot, in server
// shared memory), the worker's session record (IshSession) that every
// function of the driver and the storing layer receives, and the
// message-tracking record (MtrkRecord).
#pragma once

#include "ish_relay.h"
#include "smtp_pd.h"
#include "tavorn_types.h"
#include "wq_api.h"

// Memory types of the inbound tasks' blocks.
inline constexpr WORD ISC_MEMTYPE_SLOTTABLE = 45940;
inline constexpr WORD ISC_MEMTYPE_SLOT = 45941;
inline constexpr WORD ISH_MEMTYPE_MTRK = 45942;
inline constexpr WORD ISH_MEMTYPE_TIME = 13175;

// One per worker slot, allocated by recvcontrol; the worker locks it by its
// handle while it serves the connection handed over in it.
struct InbHandlerSlot {
  char name[32];        // "recvworker" + slot number
  char peerName[512];   // host name or dotted address of the peer
  DWORD peerAddr;       // IPv4, network byte order
  DWORD peerPort;       // host byte order
  DWORD endpoint;       // recvcontrol's endpoint, the value the worker takes over
  DWORD channel;        // the hand-over channel of this slot, kept for recvcontrol's life
  WORD handle;          // core memory handle of this slot
};

struct MtrkRecord {
  char host[257];
  char msgId[18];
  char msgIdCopy[18];
  char originator[49];
  char recipient[49];   // outbound side only
  BYTE activity;        // outbound side only
};

inline constexpr DWORD ISH_QUEUE_OPEN = 1;

struct IshSession {
  DWORD queueOpen;          // bit 0: the inbound work queue is open
  DWORD bodyCount;          // bytes waiting in the body buffer
  char heloDomain[256];
  InbHandlerSlot* slot;     // the locked slot of the current connection
  WQSQueue wqQueue;
  WQMsg wqMsg;              // the queued message under construction
  int taskCookie;
  MtrkRecord* mtrk;
  HANDLE mtrkHandle;
  DWORD strict;             // 1 = strict command-line syntax
  smtp_pd_config_t cfg;
  // Limits and relay control, read with the configuration.
  DWORD maxMessageSize;     // bytes of message text, 0 = no limit
  IshRelayNets relayNets;   // peers that may relay
  HANDLE hRouting;          // address services, for the local-domain test
  HANDLE hNab;
  DWORD routingOpen;
};

// Relay control at RCPT: 0 when the recipient may be accepted, else the
// reply code with which it is refused (ISHRelayVerdict).  A trusted peer
// may send to any recipient; an untrusted one only to a recipient that the
// inbound routing routes as local.
int ISHRelayDenied(IshSession* session, const char* address);
// The verdict for an untrusted peer from the inbound routing's result: 0
// for a local recipient (NOERROR); 550 for one that is not local
// (AS_ERR_NOT_LOCAL) or that the routing cannot convert (AS_ERR_CONVERT:
// an unknown user, an address it cannot parse), so that no bounce goes
// later to a forged sender; 451 for one it cannot judge now (the address
// book, the configuration or a view failed) and for any other result.
int ISHRelayVerdict(STATUS routeResult);
// Opens and closes the address services used by that check.
void ISHRelayCheckOpen(IshSession* session);
void ISHRelayCheckClose(IshSession* session);
