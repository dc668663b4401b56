/*
 * Assign for the authentication option classes: each copies its fields when the source is of its
 * own class or a descendant, and otherwise passes the source to TPersistent::Assign. The four
 * classes holding only Enabled share AssignEnabled; the token class also copies its name and
 * token.
 */
#include "core/socket/vrxSocket_Authentication.h"

namespace vrx {

namespace {

// Copies Enabled from a source of class T (or a descendant); false when the source
// is of another class.
template <class T>
bool AssignEnabled(T& aTarget, const TPersistent& aSource) {
  // A pointer dynamic_cast gives null for a source of an unrelated class, which sends the caller
  // to the fallback instead of throwing.
  auto* s = dynamic_cast<const T*>(&aSource);
  if (s) aTarget.Enabled = s->Enabled;
  return s != nullptr;
}

}  // namespace

void TvrxWSAuthentication_Options::Assign(const TPersistent& aSource) {
  if (!AssignEnabled(*this, aSource)) TPersistent::Assign(aSource);
}

void TvrxWSAuthentication_Basic::Assign(const TPersistent& aSource) {
  if (!AssignEnabled(*this, aSource)) TPersistent::Assign(aSource);
}

void TvrxWSAuthentication_URL::Assign(const TPersistent& aSource) {
  if (!AssignEnabled(*this, aSource)) TPersistent::Assign(aSource);
}

void TvrxWSAuthentication_Session::Assign(const TPersistent& aSource) {
  if (!AssignEnabled(*this, aSource)) TPersistent::Assign(aSource);
}

void TvrxWSAuthentication_Token::Assign(const TPersistent& aSource) {
  if (auto* s = dynamic_cast<const TvrxWSAuthentication_Token*>(&aSource)) {
    Enabled = s->Enabled;
    AuthName = s->AuthName;
    AuthToken = s->AuthToken;
  } else {
    TPersistent::Assign(aSource);
  }
}

}  // namespace vrx
