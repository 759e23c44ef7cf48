#pragma once
// The string tables of both programs: every text a user sees, every trace
// line, the partner windows' classes and titles, program and file names, by
// number. The entries both programs share are written once; each program's
// own list holds only those it has alone or with another text (from 4193 on
// and a few more), and is looked up first.
//
// A program's table (ProgramStringTable<P>) answers to its own ids and to the
// shared ones (string_id.h); code that both programs run takes the base
// StringTable, which answers to the shared ones only.
#include <cstddef>
#include <string>
#include <string_view>

#include "hestara/strings/string_id.h"
#include "hestara/strings/string_ids.h"

namespace hestara {

// Defaults of the two entries that come from settings.
inline constexpr std::string_view kDefaultWebAddress = "www.hestara-home.example";
inline constexpr std::string_view kDefaultReceiverMaker = "Zorv";

class StringTable {
 public:
  bool Has(CommonStringId id) const { return HasNumber(id.number()); }
  // The text of an entry; empty when there is none (see Has).
  std::string_view Get(CommonStringId id) const { return TextOfNumber(id.number()); }
  // Copies at most size - 1 characters and a terminating zero into buffer;
  // returns the number of characters copied, 0 when there is no entry.
  int Load(CommonStringId id, char* buffer, std::size_t size) const {
    return LoadNumber(id.number(), buffer, size);
  }

  Program program() const { return program_; }

 protected:
  // webAddress ends Gantrel's tray tip (4162); receiverMaker is Brevlin's 4193.
  StringTable(Program program, std::string_view webAddress, std::string_view receiverMaker);
  ~StringTable() = default;
  StringTable(const StringTable&) = default;
  StringTable& operator=(const StringTable&) = default;

  bool HasNumber(int number) const;
  std::string_view TextOfNumber(int number) const;
  int LoadNumber(int number, char* buffer, std::size_t size) const;

 private:
  const char* Find(int number) const;  // the program's own entry, else the common one; null: none

  Program program_;
  std::string trayTip_;        // 4162 (Gantrel)
  std::string receiverMaker_;  // 4193 (Brevlin)
};

template <Program P>
class ProgramStringTable final : public StringTable {
 public:
  explicit ProgramStringTable(std::string_view webAddress = kDefaultWebAddress,
                              std::string_view receiverMaker = kDefaultReceiverMaker)
      : StringTable(P, webAddress, receiverMaker) {}

  using StringTable::Get;
  using StringTable::Has;
  using StringTable::Load;
  bool Has(StringId<P> id) const { return HasNumber(id.number()); }
  std::string_view Get(StringId<P> id) const { return TextOfNumber(id.number()); }
  int Load(StringId<P> id, char* buffer, std::size_t size) const { return LoadNumber(id.number(), buffer, size); }
};

using GantrelStringTable = ProgramStringTable<Program::kGantrel>;
using BrevlinStringTable = ProgramStringTable<Program::kBrevlin>;

}  // namespace hestara
