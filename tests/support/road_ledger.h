// Where every test message of a running relay ended.  Each test message
// carries its own token (in its Subject and text); the ledger finds every
// token where a message can end: a MAIL.BOX document (`tavorn mail DIR
// show`, by its Form: "Memo" for converted mail, "NonDelivery Report", ...),
// a message an smtp-sink dumped or a private Postfix delivered into a
// Maildir ("sink", or "bounce" when its envelope sender is empty), or a dead message of either work queue ("dead-out",
// "dead-in").  Each end counts the recipients it stands for.  It also lists
// the queued messages still in a state of work in progress (1, 2, 6, 7,
// 12), which must be none once the relay has finished.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "relay_fixture.h"

namespace relaytest {

// One place where a token was found.
struct End {
  std::string place;
  int recipients;
  bool operator<(const End& o) const { return place != o.place ? place < o.place : recipients < o.recipients; }
  bool operator==(const End& o) const { return place == o.place && recipients == o.recipients; }
};

// The ends as "PLACExN, ..." ("nowhere" for none), for a failure message.
inline std::string Describe(const std::vector<End>& ends) {
  std::string out;
  for (const End& e : ends) out += (out.empty() ? "" : ", ") + e.place + "x" + std::to_string(e.recipients);
  return out.empty() ? "nowhere" : out;
}

// States of the work queues that mean "not finished".
inline bool InProgress(long state) {
  return state == WQ_OUTB_NEW || state == 2 || state == WQ_INB_NEW || state == 7 || state == 12;
}

class RoadLedger {
 public:
  // `dir`: the relay's data directory; `dumps`: the directories smtp-sinks
  // dump into (and Maildirs); `scratch`: a file name prefix for the tools' output.
  RoadLedger(std::string dir, std::vector<std::string> dumps, std::string scratch)
      : dir_(std::move(dir)), dumps_(std::move(dumps)), scratch_(std::move(scratch)) {}

  // Every end of every token, sorted; and in `inFlight` a line per queued
  // message not finished yet.
  std::map<std::string, std::vector<End>> Ends(const std::vector<std::string>& tokens,
                                               std::vector<std::string>* inFlight = nullptr) {
    std::map<std::string, std::vector<End>> ends;
    auto found = [&](const std::string& text, const std::string& place, int recipients) {
      for (const std::string& t : tokens)
        if (text.find(t) != std::string::npos) ends[t].push_back({place, recipients});
    };
    // MAIL.BOX: each document's full text once (documents there do not change).
    std::istringstream list(Tool({"mail", dir_, "list", "MAIL.BOX"}));
    for (std::string line; std::getline(list, line);) {
      const std::string id = line.substr(0, line.find('\t'));
      if (id.empty() || id == "NOTE") continue;  // the header row
      if (!shown_.count(id)) shown_[id] = Tool({"mail", dir_, "show", "MAIL.BOX", id});
      const std::string& text = shown_[id];
      const std::string form = Item(text, "Form");
      found(text, form.empty() ? "mailbox" : "mailbox:" + form, Count(Item(text, "Recipients")));
    }
    // The sinks' dumps: one file per transaction.
    for (const std::string& d : dumps_) {
      std::error_code ec;
      for (const auto& e : fs::recursive_directory_iterator(d, ec)) {
        if (!e.is_regular_file()) continue;
        const std::string path = e.path().string();
        const std::string& text = dumped_[path] = ReadFile(path);
        // smtp-sink names each recipient in X-Rcpt-Args, Postfix's
        // delivery into a Maildir in Delivered-To.
        int rcpts = 0;
        for (const char* key : {"X-Rcpt-Args:", "Delivered-To:"})
          for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++rcpts;
        found(text, text.find("X-Mail-Args: <>") != std::string::npos ? "bounce" : "sink", rcpts);
      }
    }
    // The outbound queue: dead messages by their text, and what is in progress.
    std::istringstream queue(Tool({"mail", dir_, "queue"}));
    std::string message;
    int recipients = 0;
    long state = 0;
    auto closeMessage = [&] {
      if (message.empty()) return;
      if (state == WQ_MSG_DEAD) found(Tool({"mail", dir_, "eml", message}), "dead-out", recipients);
      if (InProgress(state) && inFlight) inFlight->push_back("outbound " + message + " state " + std::to_string(state));
      message.clear();
    };
    for (std::string line; std::getline(queue, line);) {
      // The two header rows.
      if (line.empty() || line.rfind("NOTE\t", 0) == 0 || line.rfind("\tRECIPIENT\t", 0) == 0) continue;
      if (line[0] == '\t') {
        ++recipients;
        continue;
      }
      closeMessage();
      // NOTE, MESSAGE ID, then STATE ("3 all recipients sent").
      message = line.substr(0, line.find('\t'));
      const std::size_t stateAt = line.find('\t', message.size() + 1);
      state = stateAt == std::string::npos ? 0 : std::atol(line.c_str() + stateAt + 1);
      recipients = 0;
    }
    closeMessage();
    // The inbound queue.
    for (const Stored& s : InboundQueue(dir_)) {
      if (s.state == WQ_MSG_DEAD) found(s.text, "dead-in", 1);
      if (InProgress(s.state) && inFlight) inFlight->push_back("inbound from " + s.from + " state " + std::to_string(s.state));
    }
    for (auto& [t, v] : ends) std::sort(v.begin(), v.end());
    return ends;
  }

  // The text of the MAIL.BOX documents holding `token` (as `show` prints them).
  std::vector<std::string> MailBoxTexts(const std::string& token) {
    Ends({token});
    std::vector<std::string> out;
    for (const auto& [id, text] : shown_)
      if (text.find(token) != std::string::npos) out.push_back(text);
    return out;
  }

  // The dumped messages holding `token`.
  std::vector<std::string> Dumped(const std::string& token) {
    Ends({token});
    std::vector<std::string> out;
    for (const auto& [path, text] : dumped_)
      if (text.find(token) != std::string::npos) out.push_back(path);
    return out;
  }

  // Documents of MAIL.BOX of a form ("Memo", ...) that hold none of `tokens`
  // (administrator messages, say).
  int OtherDocuments(const std::string& form, const std::vector<std::string>& tokens) {
    Ends(tokens);
    int n = 0;
    for (const auto& [id, text] : shown_) {
      if (Item(text, "Form") != form) continue;
      bool any = false;
      for (const std::string& t : tokens) any = any || text.find(t) != std::string::npos;
      if (!any) ++n;
    }
    return n;
  }

  // The value of a "NAME: value" line of `show` output.
  static std::string Item(const std::string& text, const std::string& name) {
    const std::string key = name + ": ";
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t nl = text.find('\n', at);
      const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (line.rfind(key, 0) == 0) return line.substr(key.size());
      if (line == "Body:" || nl == std::string::npos) break;
      at = nl + 1;
    }
    return "";
  }

 private:
  static int Count(const std::string& list) {
    if (list.empty()) return 0;
    int n = 1;
    for (auto at = list.find(", "); at != std::string::npos; at = list.find(", ", at + 2)) ++n;
    return n;
  }

  std::string Tool(const std::vector<std::string>& args) {
    std::vector<std::string> w{Bin("tavorn")};
    w.insert(w.end(), args.begin(), args.end());
    // Output into a file rather than through a pipe: texts may hold long
    // lines and any byte.
    const std::string out = scratch_ + ".ledger";
    std::error_code ec;
    fs::remove(out, ec);
    RunTool(w, out);
    std::string text = ReadFile(out);
    fs::remove(out, ec);
    return text;
  }

  std::string dir_;
  std::vector<std::string> dumps_;
  std::string scratch_;
  std::map<std::string, std::string> shown_;   // MAIL.BOX note id -> show text
  std::map<std::string, std::string> dumped_;  // dump file -> text
};

}  // namespace relaytest
