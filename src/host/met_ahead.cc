/*
 * Turns the operation kept in a MetAhead into its failure label; kNone shares the close label, so
 * a label proves no failure.
 */
#include "host/met_ahead.h"

namespace wrnidx {

TextView LabelOf(const MetAhead& met) {
  switch (met.operation) {
    case MetAhead::Operation::kLook:
      return kLabelSearch;
    case MetAhead::Operation::kOpen:
      return kLabelOpen;
    case MetAhead::Operation::kRead:
      return kLabelRead;
    case MetAhead::Operation::kClose:
    case MetAhead::Operation::kNone:
      break;
  }
  return kLabelClose;
}

}  // namespace wrnidx
