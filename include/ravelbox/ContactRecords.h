// Contact records: the contacts manager hands them to the host by index, and Tandemwire appends
// records of the same layout, so the field order and widths are fixed. A record and its values stay
// the manager's until its Release; the host only reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Kind of a value (`CContactValue::kind`), from the address book's multi-value property.
constexpr int kContactKindNone = 0;   // no property read
constexpr int kContactKindPhone = 1;  // property 3
constexpr int kContactKindEmail = 2;  // property 4
constexpr int kContactKindUrl = 3;    // property 22
constexpr int kContactKindOther = 5;  // any other property

// Label of a value (`CContactValue::label`), from the label text the value refers to.
constexpr int kContactLabelNone = 0;      // no label read
constexpr int kContactLabelHome = 1;      // "_$!<Home>!$_"
constexpr int kContactLabelWork = 2;      // "_$!<Work>!$_"
constexpr int kContactLabelIPhone = 3;    // "iPhone"
constexpr int kContactLabelMobile = 4;    // "_$!<Mobile>!$_"
constexpr int kContactLabelMain = 5;      // "_$!<Main>!$_"
constexpr int kContactLabelOther = 6;     // "_$!<Other>!$_"
constexpr int kContactLabelCustom = 7;    // any other label text
constexpr int kContactLabelHomePage = 8;  // "_$!<HomePage>!$_"

// One phone number, e-mail address, URL or other value of a contact. Texts are UTF-8.
struct CContactValue {
    int kind = kContactKindNone;
    int label = kContactLabelNone;
    std::string value;
    std::string extraText;  // always empty
};

// One contact. Texts are UTF-8 as the database holds them; `imagePath` is a narrow path.
struct CContact {
    CContact() = default;
    ~CContact() {
        for (CContactValue* value : values) delete value;
    }
    CContact(const CContact&) = delete;
    CContact& operator=(const CContact&) = delete;

    int32_t rowId = 0;         // ABPerson ROWID; 0 when unknown
    int64_t creationDate = 0;  // as stored
    std::string department;
    std::string displayName;
    std::string first;         // with the prefix in front
    std::string firstPhonetic;
    std::string jobTitle;
    std::string last;          // with the middle name in front and the suffix behind
    std::string middle;
    std::string middlePhonetic;
    std::string organization;
    std::string imagePath;     // the photo file written for the contact; empty: none
    std::vector<CContactValue*> values;  // owned by the record
    int32_t deleted = 0;       // 1 for a restored contact
    uint8_t hasLiveValues = 0; // 1 when a restored contact carries values of the live database
};

// The name fields as every reader of contacts composes them, once `first`, `middle` and `last` hold
// the name's own parts: the prefix goes in front of `first` (with a blank, even before an empty one),
// the suffix behind `last`, the middle name in front of `last` (and stays in `middle`); a contact with
// no name takes its organisation as `first`.
inline void ComposeContactName(CContact& contact, const std::string& prefix, const std::string& suffix) {
    if (!prefix.empty()) contact.first = prefix + " " + contact.first;
    if (!suffix.empty()) {
        if (!contact.last.empty()) contact.last += " ";
        contact.last += suffix;
    }
    if (!contact.middle.empty()) contact.last = contact.last.empty() ? contact.middle : contact.middle + " " + contact.last;
    if (contact.first.empty() && contact.last.empty() && contact.middle.empty() && !contact.organization.empty())
        contact.first = contact.organization;
}
