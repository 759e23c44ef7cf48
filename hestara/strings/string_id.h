#pragma once
// Typed string-table ids. Each program's table answers only to the ids of
// that program (StringId<P>) and to the entries both programs carry with the
// same text (CommonStringId, which stands for an id of either program), so an
// id whose text differs between the programs cannot reach the other's table.
// The common entries are named in hestara/strings/string_ids.h, each
// program's own in its folder (gantrel/string_ids.h, brevlin/string_ids.h).
#include <compare>
#include <cstdint>

namespace hestara {

enum class Program { kGantrel, kBrevlin };

template <Program P>
class StringId {
 public:
  // Only the id headers name numbers; code uses their names.
  constexpr explicit StringId(std::uint16_t number) : number_(number) {}
  constexpr int number() const { return number_; }
  friend constexpr auto operator<=>(StringId, StringId) = default;

 private:
  std::uint16_t number_;
};

class CommonStringId {
 public:
  constexpr explicit CommonStringId(std::uint16_t number) : number_(number) {}
  constexpr int number() const { return number_; }
  template <Program P>
  constexpr operator StringId<P>() const {  // NOLINT: the same entry in either program
    return StringId<P>(number_);
  }
  friend constexpr auto operator<=>(CommonStringId, CommonStringId) = default;

 private:
  std::uint16_t number_;
};

}  // namespace hestara
