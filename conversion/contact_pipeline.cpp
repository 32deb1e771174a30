/*
 * Joins name and phone into reused strings, borrowing the e-mail.
 */
#include "conversion/contact_pipeline.h"

namespace quenlow {

void MakeContactToSend(const fieldtyp& record, ContactToSend* out) {
  DisplayName(record, &out->display_name);
  // A later Set on the record may reallocate the text viewed here.
  out->email = record[kEmailAddress];
  PhoneNumber(record, &out->phone);
}

}  // namespace quenlow
