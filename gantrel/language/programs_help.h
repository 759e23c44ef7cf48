#pragma once
// Help through the platform's program service.
#include "gantrel/language/collaborators.h"
#include "platform/programs.h"

namespace gantrel {

class CProgramsHelp : public IHelpViewer {
 public:
  explicit CProgramsHelp(hestara::platform::IPrograms& programs) : programs_(programs) {}
  // The platform's help opens a file at its contents, which is the only
  // keyword the program asks for; a failure is ignored.
  void ShowHelpKeyword(const char* pszHelpFile, const char* /*pszKeyword*/) override {
    programs_.ShowHelp(pszHelpFile);
  }

 private:
  hestara::platform::IPrograms& programs_;
};

}  // namespace gantrel
