// Copyable settings objects, as the run-time library's persistent class offers them.
//
// A persistent object copies another one's values with Assign. A class that knows
// the source's class copies what it owns and hands any other source to its parent's
// Assign; when no class in the chain knows the source, the source's AssignTo gets a
// chance, and failing that EConvertError "Cannot assign a <source> to a <target>" is
// raised with the target unchanged.
//
// Thread safety: none; settings objects are set up by one thread and copied into the
// objects that use them.
#pragma once

#include "platform/rtl/SysUtils.h"

#include <string>

namespace vrx {

class TPersistent {
public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = default;
  TPersistent& operator=(const TPersistent&) = default;
  virtual ~TPersistent() = default;

  virtual const char* ClassName() const noexcept { return "TPersistent"; }
  virtual void Assign(const TPersistent& aSource) { aSource.AssignTo(*this); }

protected:
  // Lets a source that knows the target's class copy itself into it.
  virtual void AssignTo(TPersistent& aDest) const {
    throw EConvertError(std::string("Cannot assign a ") + ClassName() + " to a " +
                        aDest.ClassName());
  }
};

// Declares the class name a persistent class reports in copy errors.
#define VRX_PERSISTENT_CLASS(Name) \
  const char* ClassName() const noexcept override { return #Name; }

// Defines Class::Assign: a source of Class itself is copied by Body (which sees it as
// `s`); any other source goes to Parent's Assign.
#define VRX_ASSIGN_OR_PARENT(Class, Parent, Body)         \
  void Class::Assign(const TPersistent& aSource) {        \
    if (auto* s = dynamic_cast<const Class*>(&aSource)) { \
      Body                                                \
    } else {                                              \
      Parent::Assign(aSource);                            \
    }                                                     \
  }

}  // namespace vrx
