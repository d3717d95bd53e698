// The listing of the saved device rules, in the order of the devices file, as
// a text table or a JSON array.
#pragma once

namespace out {

void rules_show();
void rules_show_text();
void rules_show_json();

}  // namespace out
