#include "update/form_body.h"

namespace update {

bool BuildFormBody(const std::vector<FormField>& fields, std::u16string* body) {
  body->clear();
  for (size_t i = 0; i < fields.size(); ++i) {
    const FormField& field = fields[i];
    const bool last = i + 1 == fields.size();
    const size_t pairUnits = field.name.size() + 1 + field.value.size() + (last ? 0 : 1);
    if (field.name.size() > kMaxFieldUnits || field.value.size() > kMaxFieldUnits ||
        pairUnits > kMaxPairUnits || body->size() + pairUnits > kMaxBodyUnits) {
      body->clear();
      return false;
    }
    body->append(field.name);
    body->push_back(u'=');
    body->append(field.value);
    if (!last) body->push_back(u'&');
  }
  return true;
}

void AddNumberedField(std::vector<FormField>* fields, const char16_t* prefix, unsigned n,
                      const std::u16string& value, uint32_t fileIndex) {
  FormField field;
  field.name = std::u16string(prefix) + DecimalText(n);
  field.value = value;
  field.fileIndex = fileIndex;
  fields->push_back(std::move(field));
}

}  // namespace update
