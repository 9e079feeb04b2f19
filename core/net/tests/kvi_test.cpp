// The transport on loopback: listener and connection set-up, transfers,
// errors, and the hand-over of a connection to another process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvi.h"
#include "osenv.h"

namespace {

// Each test runs between kvi_init and kvi_cleanup on real TCP sockets over loopback. One thread
// plays both ends: listener() gives the port, client() connects to it, and acceptOne() then picks
// the connection up, in that order.
class Kvi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kvi_init(&process_), 0); }
  void TearDown() override { kvi_cleanup(); }

  // A listener on 127.0.0.1 with a port of the system's choice.
  KVIEP listener(WORD* port) {
    KVIEP ep = 0;
    EXPECT_EQ(kvi_open("TCP", KVI_MODE_LISTEN, nullptr, &ep), 0);
    void* req = nullptr;
    void* ret = nullptr;
    EXPECT_EQ(kvi_alloc(ep, KVI_STRUCT_BIND, KVI_FIELD_ADDR, &req), 0);
    EXPECT_EQ(kvi_alloc(ep, KVI_STRUCT_BIND, KVI_FIELD_ADDR, &ret), 0);
    auto* b = static_cast<KVI_BIND*>(req);
    KVI_INADDR a{};
    a.family = AF_INET;
    a.addr = htonl(INADDR_LOOPBACK);
    // The block's buffer holds the address as raw bytes, hence memcpy both ways; len tells how
    // many of them count.
    std::memcpy(b->addr.buf, &a, sizeof a);
    b->addr.len = sizeof a;
    b->qlen = 1;
    EXPECT_EQ(kvi_bind(ep, b, static_cast<KVI_BIND*>(ret)), 0);
    KVI_INADDR bound{};
    std::memcpy(&bound, static_cast<KVI_BIND*>(ret)->addr.buf, sizeof bound);
    *port = bound.port;
    kvi_free(req, KVI_STRUCT_BIND);
    kvi_free(ret, KVI_STRUCT_BIND);
    return ep;
  }

  // Returns the code instead of expecting success, so that a test can also check a refused
  // connection.
  static WORD connectTo(KVIEP ep, WORD port, DWORD ip = htonl(INADDR_LOOPBACK)) {
    KVI_INADDR to{};
    to.family = AF_INET;
    to.port = port;
    to.addr = ip;
    KVI_CALL snd{};
    // The triple is capacity, length in use, buffer: an address passed in sets both sizes, one to
    // be filled starts with length 0.
    snd.addr = {sizeof to, sizeof to, reinterpret_cast<char*>(&to)};
    KVI_INADDR back{};
    KVI_CALL rcv{};
    rcv.addr = {sizeof back, 0, reinterpret_cast<char*>(&back)};
    return kvi_connect(ep, &snd, &rcv);
  }

  // The kernel completes the connection for a listening socket before anybody accepts it, which is
  // why one thread can connect here and call acceptOne afterwards.
  static KVIEP client(WORD port) {
    KVIEP ep = 0;
    EXPECT_EQ(kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &ep), 0);
    EXPECT_EQ(kvi_bind(ep, nullptr, nullptr), 0);
    EXPECT_EQ(connectTo(ep, port), 0);
    return ep;
  }

  // Polls, listens and accepts one connection onto a new endpoint.
  static KVIEP acceptOne(KVIEP lep, KVI_INADDR* peer = nullptr) {
    // The order matters: kvi_poll waits for a client, kvi_listen takes its connection and fills
    // call, and kvi_accept moves it onto nep. Without a connection taken by kvi_listen, kvi_accept
    // answers KVI_ENOINDICATION.
    KVI_POLLENTRY entry{lep, KVI_POLL_CONNECT, 0, {0, 0}};
    KVI_POLLENTRY* hit = nullptr;
    EXPECT_EQ(kvi_optasyncmode(lep, 1), 0);
    EXPECT_EQ(kvi_poll(5000, &entry, &hit), 0);
    EXPECT_EQ(hit, &entry);
    EXPECT_TRUE(entry.revents & KVI_POLL_CONNECT);
    KVI_INADDR addr{};
    KVI_CALL call{};
    call.addr = {sizeof addr, 0, reinterpret_cast<char*>(&addr)};
    EXPECT_EQ(kvi_listen(lep, &call), 0);
    // Sixteen bytes is a whole IPv4 socket address; a length of 0 would mean that nothing was
    // pending.
    EXPECT_EQ(call.addr.len, 16u);
    EXPECT_EQ(kvi_optasyncmode(lep, 0), 0);
    KVIEP nep = 0;
    EXPECT_EQ(kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &nep), 0);
    EXPECT_EQ(kvi_bind(nep, nullptr, nullptr), 0);
    EXPECT_EQ(kvi_accept(lep, nep, &call), 0);
    if (peer) *peer = addr;
    return nep;
  }

  static void request(KVI_REQUEST* req, KVIEP ep, char* buf, WORD len, DWORD timeout = 5000) {
    // Clearing first leaves no stale state or counts in the block. Type 1 and the exact size are
    // then required, since prepare() refuses anything else with KVI_EINVAL.
    kvi_setmem(req, KVI_REQUEST_SIZE, 0);
    req->type = 1;
    req->size = KVI_REQUEST_SIZE;
    req->ep = ep;
    req->buf = buf;
    req->length = len;
    req->timeout = timeout;
  }

  static void sendText(KVIEP ep, const std::string& text) {
    // The return value of kvi_snd is dropped because kvi_done hands back the same outcome. The
    // ASSERTs leave only this helper, so after a failure the calling test still goes on.
    KVI_REQUEST req;
    request(&req, ep, const_cast<char*>(text.data()), static_cast<WORD>(text.size()));
    kvi_snd(&req);
    DWORD bytes = 0, error = 0;
    ASSERT_NE(kvi_done(&req, &bytes, &error), 0);
    ASSERT_EQ(error, 0u);
    ASSERT_EQ(bytes, text.size());
  }

  // Receives until n bytes or the peer's close.
  static std::string receive(KVIEP ep, size_t n) {
    std::string out;
    char buf[4096];
    // TCP keeps no message borders and kvi_rcv returns with the first bytes it gets, so 60000
    // bytes through this 4096-byte buffer take at least 15 rounds. The whole buffer is offered
    // each time, so surplus bytes stay in the result and make the caller's comparison fail; an
    // error or time-out gives a short text.
    while (out.size() < n) {
      KVI_REQUEST req;
      request(&req, ep, buf, sizeof buf);
      kvi_rcv(&req);
      DWORD bytes = 0, error = 0;
      EXPECT_NE(kvi_done(&req, &bytes, &error), 0);
      if (error != 0 || bytes == 0) break;
      out.append(buf, bytes);
    }
    return out;
  }

  DWORD process_ = 0;
};

TEST_F(Kvi, ConnectAcceptAndTransfer) {
  EXPECT_NE(process_, 0u);
  WORD port = 0;
  KVIEP lep = listener(&port);
  ASSERT_NE(port, 0);
  KVIEP cep = client(port);
  KVI_INADDR peer{};
  KVIEP sep = acceptOne(lep, &peer);
  EXPECT_EQ(peer.family, AF_INET);
  EXPECT_EQ(peer.addr, htonl(INADDR_LOOPBACK));
  EXPECT_NE(peer.port, 0);

  // A large send moves the whole buffer.
  std::string big(60000, 'x');
  // The repeating alphabet (byte 0 is 'a', byte 27 is 'b') lets the comparison notice most lost or
  // shifted pieces, which a run of equal letters would hide.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // Nobody reads until this returns, so the 60000 bytes must fit into the kernel's socket buffers;
  // otherwise kvi_snd would wait for room and end in its 5-second time-out.
  sendText(cep, big);
  EXPECT_EQ(receive(sep, big.size()), big);
  sendText(sep, "reply\r\n");
  EXPECT_EQ(receive(cep, 7), "reply\r\n");

  // The peer's close is a receive of 0 bytes.
  EXPECT_EQ(kvi_close(cep), 0);
  char buf[16];
  KVI_REQUEST req;
  request(&req, sep, buf, sizeof buf);
  kvi_rcv(&req);
  // Both start at 99 so that the zeros expected below prove that kvi_done wrote them.
  DWORD bytes = 99, error = 99;
  ASSERT_NE(kvi_done(&req, &bytes, &error), 0);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(bytes, 0u);

  // Sending to a closed peer reports an error instead of raising SIGPIPE.
  std::string chunk(65000, 'y');
  DWORD sendError = 0;
  // The first send after the peer's close can still succeed, because the kernel takes the bytes
  // before the peer's reset arrives. The loop therefore repeats until an error shows, for at most
  // 50 rounds.
  for (int i = 0; i < 50 && sendError == 0; ++i) {
    request(&req, sep, chunk.data(), static_cast<WORD>(chunk.size()));
    kvi_snd(&req);
    ASSERT_NE(kvi_done(&req, &bytes, &sendError), 0);
  }
  EXPECT_NE(sendError, 0u);
  EXPECT_EQ(kvi_close(sep), 0);
  EXPECT_EQ(kvi_close(lep), 0);
}

TEST_F(Kvi, ListenNeverWaitsAndPollTimesOut) {
  WORD port = 0;
  KVIEP lep = listener(&port);
  KVI_INADDR addr{};
  KVI_CALL call{};
  // The length starts at 99 to show that kvi_listen sets it to 0 itself. The call succeeds even
  // with nothing pending, so a caller has to look at the length, not at the code.
  call.addr = {sizeof addr, 99, reinterpret_cast<char*>(&addr)};
  EXPECT_EQ(kvi_listen(lep, &call), 0);
  EXPECT_EQ(call.addr.len, 0u) << "nothing pending, nothing taken";
  KVIEP nep = 0;
  ASSERT_EQ(kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &nep), 0);
  EXPECT_EQ(kvi_accept(lep, nep, &call), KVI_ENOINDICATION);

  KVI_POLLENTRY entry{lep, KVI_POLL_CONNECT, 0, {0, 0}};
  // Starts at the entry so that the null expected below must come from kvi_poll. Its time-out is
  // reported as code 0 with no hit, unlike the KVI_ETIMEDOUT of a transfer.
  KVI_POLLENTRY* hit = &entry;
  EXPECT_EQ(kvi_poll(50, &entry, &hit), 0);
  EXPECT_EQ(hit, nullptr);
}

TEST_F(Kvi, AddressInUseAndRefusedConnection) {
  WORD port = 0;
  KVIEP lep = listener(&port);
  KVIEP second = 0;
  ASSERT_EQ(kvi_open("TCP", KVI_MODE_LISTEN, nullptr, &second), 0);
  KVI_INADDR a{};
  a.family = AF_INET;
  a.port = port;
  a.addr = htonl(INADDR_LOOPBACK);
  KVI_BIND b{{sizeof a, sizeof a, reinterpret_cast<char*>(&a)}, 1};
  EXPECT_EQ(kvi_bind(second, &b, nullptr), KVI_EADDRINUSE);

  // Nobody listens on the first listener's port once it is closed.
  ASSERT_EQ(kvi_close(lep), 0);
  KVIEP cep = 0;
  ASSERT_EQ(kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &cep), 0);
  EXPECT_EQ(connectTo(cep, port), KVI_ECONNREFUSED);
}

TEST_F(Kvi, BadCallsGiveCodesNotCrashes) {
  KVIEP ep = 0;
  EXPECT_EQ(kvi_open("UDP", KVI_MODE_CONNECTION, nullptr, &ep), KVI_EINVAL);
  EXPECT_EQ(kvi_open("TCP", 7, nullptr, &ep), KVI_EINVAL);
  EXPECT_EQ(kvi_close(12345), KVI_EBADEP);
  EXPECT_EQ(kvi_close(0), KVI_EBADEP);

  ASSERT_EQ(kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &ep), 0);
  char buf[8];
  KVI_REQUEST req;
  request(&req, ep, buf, sizeof buf);
  // A request refused by prepare() is finished as well, so kvi_done reports it with the same code.
  EXPECT_EQ(kvi_rcv(&req), KVI_EBADSTATE) << "not connected";
  DWORD bytes = 0, error = 0;
  EXPECT_NE(kvi_done(&req, &bytes, &error), 0);
  EXPECT_EQ(error, KVI_EBADSTATE);

  request(&req, ep, buf, sizeof buf);
  // prepare() checks the block before it looks up the endpoint, so the wrong size gives KVI_EINVAL
  // although the endpoint is also unconnected.
  req.size = 90;
  EXPECT_EQ(kvi_snd(&req), KVI_EINVAL);
  KVI_REQUEST fresh;
  kvi_setmem(&fresh, KVI_REQUEST_SIZE, 0);
  EXPECT_EQ(kvi_done(&fresh, &bytes, &error), 0) << "no transfer made";

  KVI_INADDR bad{};
  bad.family = 1;
  KVI_CALL snd{};
  snd.addr = {sizeof bad, sizeof bad, reinterpret_cast<char*>(&bad)};
  EXPECT_EQ(kvi_connect(ep, &snd, nullptr), KVI_EINVAL);
  // The missing block is reported ahead of the wrong kind of endpoint, which the next call with a
  // valid block runs into.
  EXPECT_EQ(kvi_listen(ep, nullptr), KVI_EINVAL);
  KVI_CALL call{};
  EXPECT_EQ(kvi_listen(ep, &call), KVI_EBADSTATE);

  // The same endpoint value in another slot's place is not accepted.
  KVIEP old = ep;
  ASSERT_EQ(kvi_close(ep), 0);
  EXPECT_EQ(kvi_close(old), KVI_EBADEP);
}

TEST_F(Kvi, ReceiveTimesOut) {
  WORD port = 0;
  KVIEP lep = listener(&port);
  KVIEP cep = client(port);
  KVIEP sep = acceptOne(lep);
  char buf[8];
  KVI_REQUEST req;
  // Waits 50 ms instead of the helper's 5000. The client must stay open meanwhile: its close would
  // end the receive with 0 bytes and no error.
  request(&req, sep, buf, sizeof buf, 50);
  kvi_rcv(&req);
  DWORD bytes = 0, error = 0;
  ASSERT_NE(kvi_done(&req, &bytes, &error), 0);
  EXPECT_EQ(error, KVI_ETIMEDOUT);
  kvi_close(cep);
}

TEST_F(Kvi, SocketsAreCloseOnExec) {
  WORD port = 0;
  KVIEP lep = listener(&port);
  KVIEP cep = client(port);
  KVIEP sep = acceptOne(lep);
  // Covers the three ways a descriptor arises: listening, connecting and accepted. Without the
  // flag a program started by exec would keep the socket open, and the peer would not see the
  // close.
  for (KVIEP ep : {lep, cep, sep}) {
    int fd = kvi_fd(ep);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
}

// A plain TEST, because the Kvi fixture would already have called kvi_init.
TEST(KviInit, CallsBeforeInitAreRefused) {
  KVIEP ep = 0;
  EXPECT_EQ(kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &ep), KVI_ENOTINIT);
  EXPECT_EQ(kvi_cleanup(), KVI_ENOTINIT);
}

// Hand-over between two processes through a data directory.
class Handover : public Kvi {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/kvi-handover-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(OSSetDataDirectory(dir_.c_str()), 0);
    Kvi::SetUp();
  }
  void TearDown() override {
    Kvi::TearDown();
    std::error_code ec;
    // With an error code passed in, remove_all does not throw when something cannot be removed.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

// Answers one text on a connection taken over; false on a failure.
bool serveTaken(KVIEP nep) {
  // Runs in a forked child, whose gtest failures the parent would not see; it returns false and
  // the caller turns that into an exit code.
  char buf[64];
  KVI_REQUEST req;
  kvi_setmem(&req, KVI_REQUEST_SIZE, 0);
  req = KVI_REQUEST{1, KVI_REQUEST_SIZE, nep, buf, sizeof buf, 0, 0, {0, 0}, 5000, 0, 0, 0, {}};
  kvi_rcv(&req);
  DWORD bytes = 0, error = 0;
  if (!kvi_done(&req, &bytes, &error) || error || bytes == 0) return false;
  // The prefix has 17 characters, so "hello" comes back as 22, the count the parent asks receive()
  // for. The string must outlive kvi_snd, since the request only points to its bytes.
  std::string reply = "served by taker: " + std::string(buf, bytes);
  req = KVI_REQUEST{1, KVI_REQUEST_SIZE, nep, reply.data(), static_cast<WORD>(reply.size()), 0, 0, {0, 0}, 5000, 0, 0, 0, {}};
  kvi_snd(&req);
  return kvi_done(&req, &bytes, &error) && !error;
}

// Child: takes the connection `value` over, answers on it, exits with 0 on
// success.  Runs in a forked process.
[[noreturn]] void takeOver(KVIEP value, DWORD ms) {
  // Each path ends in _exit: returning would run the rest of the parent's test in the child, and
  // exit would run the parent's exit handlers and flush its copied output buffers. Code 10 means
  // no endpoint, 20 a time-out, 11 another hand-over failure, 12 a failed answer.
  DWORD process = 0;
  kvi_init(&process);
  KVIEP nep = 0;
  if (kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &nep) != 0) ::_exit(10);
  WORD rc = kvi_internalize(value, nep, ms);
  if (rc != 0) ::_exit(rc == KVI_ETIMEDOUT ? 20 : 11);
  if (!serveTaken(nep)) ::_exit(12);
  kvi_close(nep);
  ::_exit(0);
}

// Child: takes the connections `values` in turn over channel `number`,
// answering on each; exits with 0 on success, 20 + i when take i timed
// out, 30 + i when it failed otherwise.
[[noreturn]] void takeOverChannel(DWORD number, std::vector<KVIEP> values, DWORD ms) {
  DWORD process = 0;
  kvi_init(&process);
  for (size_t i = 0; i < values.size(); ++i) {
    KVIEP nep = 0;
    if (kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &nep) != 0) ::_exit(10);
    WORD rc = kvi_channel_take(number, values[i], nep, ms);
    // The third take timing out gives 22, and failing otherwise 32. The two ranges stay apart for
    // up to ten values.
    if (rc != 0) ::_exit(static_cast<int>((rc == KVI_ETIMEDOUT ? 20 : 30) + i));
    if (!serveTaken(nep)) ::_exit(12);
    kvi_close(nep);
  }
  ::_exit(0);
}

int exitCode(pid_t pid) {
  int status = 0;
  // A child ended by a signal gives -1, which no real exit code can equal.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(Handover, ConnectionIsServedByAnotherProcess) {
  WORD port = 0;
  KVIEP lep = listener(&port);
  KVIEP cep = client(port);
  KVIEP sep = acceptOne(lep);
  sendText(sep, "greeting from giver\r\n");
  EXPECT_EQ(receive(cep, 21), "greeting from giver\r\n");

  // The taker starts first and waits for the giver.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) takeOver(sep, 10000);
  ::usleep(100000);
  ASSERT_EQ(kvi_externalize(sep, 15000), 0);
  // Closes the giver's descriptor only. kvi_externalize has returned after the taker's
  // acknowledgement, so the taker's own descriptor keeps the connection alive.
  ASSERT_EQ(kvi_close(sep), 0);

  sendText(cep, "hello");
  EXPECT_EQ(receive(cep, 22), "served by taker: hello");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/kvi").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/kvi")) << "rendezvous removed";
}

TEST_F(Handover, GiverFirstAndLongDataDirectory) {
  // A data directory whose rendezvous path is longer than a socket path.
  std::string deep = dir_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  // The rendezvous path becomes 161 characters: 24 for the temporary directory, 122 for the two
  // levels, 4 for "/kvi" and 11 for the name. sun_path holds 108 bytes on Linux, so both sides
  // take the /proc/self/fd way of rendezvousAddr.
  std::filesystem::create_directories(deep);
  ASSERT_EQ(OSSetDataDirectory(deep.c_str()), 0);
  WORD port = 0;
  KVIEP lep = listener(&port);
  KVIEP cep = client(port);
  KVIEP sep = acceptOne(lep);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::usleep(300000);   // the giver waits first
    takeOver(sep, 10000);
  }
  ASSERT_EQ(kvi_externalize(sep, 15000), 0);
  kvi_close(sep);
  sendText(cep, "x");
  EXPECT_EQ(receive(cep, 18), "served by taker: x");
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Handover, TimeOutsWhenNobodyComes) {
  WORD port = 0;
  KVIEP lep = listener(&port);
  KVIEP cep = client(port);
  KVIEP sep = acceptOne(lep);
  EXPECT_EQ(kvi_externalize(sep, 200), KVI_ETIMEDOUT);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/kvi")) << "rendezvous removed";
  // The giver still holds a working connection.
  sendText(sep, "still here");
  EXPECT_EQ(receive(cep, 10), "still here");

  KVIEP nep = 0;
  ASSERT_EQ(kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &nep), 0);
  // No rendezvous exists, so connect keeps failing with ENOENT and the taker retries until its
  // time is up.
  EXPECT_EQ(kvi_internalize(sep, nep, 200), KVI_ETIMEDOUT);
  // The endpoint's state is checked before a rendezvous is made, so this is refused at once,
  // without waiting.
  EXPECT_EQ(kvi_externalize(nep, 100), KVI_EBADSTATE) << "nothing connected to give";
}

TEST_F(Handover, RendezvousDirectoryOfAnotherKindIsRefused) {
  // A file where the directory belongs.
  std::ofstream(dir_ + "/kvi") << "not a directory";
  WORD port = 0;
  KVIEP lep = listener(&port);
  KVIEP cep = client(port);
  KVIEP sep = acceptOne(lep);
  // mkdir's EEXIST is tolerated, but lstat then finds a regular file and rendezvousDir refuses it.
  EXPECT_NE(kvi_externalize(sep, 100), 0);
  kvi_close(cep);
}

// Channels kept for the taker's life: one rendezvous per taker, several
// hand-overs through it.
TEST_F(Handover, ChannelHandsSeveralConnectionsToOneTaker) {
  // The number appears in the rendezvous name as eight hex digits, ch00000051.
  constexpr DWORD kChannel = 0x51;
  ASSERT_EQ(kvi_channel_open(kChannel), 0);
  WORD port = 0;
  KVIEP lep = listener(&port);
  std::vector<KVIEP> clients, served;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(client(port));
    served.push_back(acceptOne(lep));
  }
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) takeOverChannel(kChannel, served, 10000);
  for (size_t i = 0; i < served.size(); ++i) {
    // The first hand-over waits for the taker to connect; the later ones
    // are sent at the offer.
    ASSERT_EQ(kvi_channel_offer(kChannel, served[i]), 0);
    ASSERT_EQ(kvi_channel_complete(kChannel, served[i], 15000), 0) << i;
    // The giver closes its endpoint only after kvi_channel_complete has succeeded; until then the
    // connection is still its own to use.
    ASSERT_EQ(kvi_close(served[i]), 0);
    sendText(clients[i], "n" + std::to_string(i));
    EXPECT_EQ(receive(clients[i], 19), "served by taker: n" + std::to_string(i));
  }
  EXPECT_EQ(exitCode(pid), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/kvi/ch00000051")) << "the rendezvous stays while open";
  ASSERT_EQ(kvi_channel_close(kChannel), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/kvi")) << "rendezvous removed";
}

TEST_F(Handover, ChannelServesANewTakerAfterTheFirstEnded) {
  constexpr DWORD kChannel = 0x52;
  ASSERT_EQ(kvi_channel_open(kChannel), 0);
  WORD port = 0;
  KVIEP lep = listener(&port);
  for (int round = 0; round < 2; ++round) {
    KVIEP cep = client(port);
    KVIEP sep = acceptOne(lep);
    // A taker process per round: the second connects anew in the place of
    // the first, which has ended.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) takeOverChannel(kChannel, {sep}, 10000);
    ASSERT_EQ(kvi_channel_offer(kChannel, sep), 0);
    ASSERT_EQ(kvi_channel_complete(kChannel, sep, 15000), 0) << round;
    kvi_close(sep);
    sendText(cep, "r");
    EXPECT_EQ(receive(cep, 18), "served by taker: r");
    // Waiting for the exit here makes sure that the first taker is gone before the next round
    // forks another.
    EXPECT_EQ(exitCode(pid), 0) << round;
    kvi_close(cep);
  }
  kvi_channel_close(kChannel);
}

TEST_F(Handover, ChannelFailuresLeaveTheGiverAWorkingConnection) {
  constexpr DWORD kChannel = 0x53;
  WORD port = 0;
  KVIEP lep = listener(&port);
  KVIEP cep = client(port);
  KVIEP sep = acceptOne(lep);
  EXPECT_EQ(kvi_channel_offer(kChannel, sep), KVI_EINVAL) << "channel not open";
  ASSERT_EQ(kvi_channel_open(kChannel), 0);
  // Opens are not counted: a single close at the end of this test shuts the channel, and the
  // second gets KVI_EINVAL.
  ASSERT_EQ(kvi_channel_open(kChannel), 0) << "open already";

  // Nobody takes.
  ASSERT_EQ(kvi_channel_offer(kChannel, sep), 0);
  // The offer succeeds even with no taker; the failure only shows here.
  EXPECT_EQ(kvi_channel_complete(kChannel, sep, 200), KVI_ETIMEDOUT);

  // A taker that waits for another connection refuses this one; the
  // giver's connection stays usable and nothing is left in the channel.
  KVIEP other = sep + 1000;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) takeOverChannel(kChannel, {other}, 10000);
  ASSERT_EQ(kvi_channel_offer(kChannel, sep), 0);
  EXPECT_EQ(kvi_channel_complete(kChannel, sep, 15000), KVI_EHANDOVER);
  // 30 + 0: the first take failed for a reason other than time-out.
  EXPECT_EQ(exitCode(pid), 30);
  sendText(sep, "still here");
  EXPECT_EQ(receive(cep, 10), "still here");

  // A taker that gives up before the giver comes: it drops its
  // connection, so the giver's later hand-over fails instead of leaving
  // the descriptor in the channel.
  pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) takeOverChannel(kChannel, {sep}, 100);
  // 20 + 0: the first take timed out. Waiting for the exit also ensures that the taker is gone
  // before the offer below.
  EXPECT_EQ(exitCode(pid), 20);
  ASSERT_EQ(kvi_channel_offer(kChannel, sep), 0);
  EXPECT_NE(kvi_channel_complete(kChannel, sep, 300), 0);
  sendText(sep, "still mine");
  EXPECT_EQ(receive(cep, 10), "still mine");

  KVIEP nep = 0;
  ASSERT_EQ(kvi_open("TCP", KVI_MODE_CONNECTION, nullptr, &nep), 0);
  EXPECT_EQ(kvi_channel_offer(kChannel, nep), KVI_EBADSTATE) << "nothing connected to give";
  // Uses sep as the target because, after all the failed hand-overs, it is still connected and so
  // cannot receive another connection.
  EXPECT_EQ(kvi_channel_take(kChannel, sep, sep, 100), KVI_EBADSTATE) << "taken onto a connected endpoint";
  EXPECT_EQ(kvi_channel_close(kChannel), 0);
  EXPECT_EQ(kvi_channel_close(kChannel), KVI_EINVAL);
}

}  // namespace
