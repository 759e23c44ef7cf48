#pragma once
// The string tables of both programs: every text a user sees, every trace
// line, the partner windows' classes and titles, program and file names, by
// number. The entries both programs share are written once; each program's
// own list holds only those it has alone or with another text (from 4193 on
// and a few more), and is looked up first.
#include <cstddef>
#include <string>
#include <string_view>

namespace hestara {

enum class Program { kGantrel, kBrevlin };

// Defaults of the two entries that come from settings.
inline constexpr std::string_view kDefaultWebAddress = "www.hestara-home.example";
inline constexpr std::string_view kDefaultReceiverMaker = "Zorv";

class StringTable {
 public:
  // webAddress ends Gantrel's tray tip (4162); receiverMaker is Brevlin's 4193.
  explicit StringTable(Program program, std::string_view webAddress = kDefaultWebAddress,
                       std::string_view receiverMaker = kDefaultReceiverMaker);

  bool Has(int id) const;
  // The text of an entry; empty when there is none (see Has).
  std::string_view Get(int id) const;
  // Copies at most size - 1 characters and a terminating zero into buffer;
  // returns the number of characters copied, 0 when there is no entry.
  int Load(int id, char* buffer, std::size_t size) const;

  Program program() const { return program_; }

 private:
  const char* Find(int id) const;  // the program's own entry, else the common one; null: none

  Program program_;
  std::string trayTip_;        // 4162 (Gantrel)
  std::string receiverMaker_;  // 4193 (Brevlin)
};

}  // namespace hestara
