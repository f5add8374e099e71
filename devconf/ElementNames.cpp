/*
 * Turns a constant table of element codes into a list of display names and looks up single entries
 * in it. BuildElementNameList resolves each row's text id through LangText once, so a list keeps
 * the texts it was built with, and FindElementName afterwards reads only that list. The row order
 * carries over to the list, so a lookup cannot rely on sorted codes.
 */
#include "devconf/ElementNames.h"

#include "devconf/DMLang.h"

namespace kes::devconf {

namespace {

// Holds only integers and a pointer to a literal, so the whole table can be a compile-time
// constant; the display text is fetched at run time and therefore has no field here.
struct TElementRow {
  int32_t code;
  // Rows of one category need not be adjacent: category 11 has codes 110 to 113, 116 and 117, and
  // further down 175.
  int32_t category;
  // The literal lives as long as the program; a list entry makes its own copy of it.
  const char* textId;
};

// Codes 199 to 202 are one element model and share their text.
constexpr TElementRow kElementRows[] = {
    {0, 0, "UCN_75"},
    {255, 26, "UCN_76"},
    {1, 1, "UCN_77"},
    {8, 1, "UCN_107"},
    {60, 1, "UCN_78"},
    {61, 1, "UCN_79"},
    {62, 1, "UCN_80"},
    {63, 1, "UCN_81"},
    {64, 1, "UCN_82"},
    {67, 1, "UCN_83"},
    {65, 1, "UCN_Q715_AR1_4v101"},
    {195, 1, "UCN_Q715_AR1_4"},
    {3, 4, "UCN_84"},
    {80, 4, "UCN_85"},
    {81, 4, "UCN_86"},
    {82, 4, "UCN_87"},
    {83, 4, "UCN_88"},
    {85, 4, "UCN_89"},
    {86, 4, "UCN_90"},
    {87, 4, "UCN_HXM52B0101_v112"},
    {88, 4, "UCN_HXM52B0102_v120"},
    {4, 3, "UCN_91"},
    {5, 3, "UCN_92"},
    {70, 3, "UCN_93"},
    {71, 3, "UCN_94"},
    {72, 3, "UCN_95"},
    {73, 3, "UCN_Q715AR8_v105"},
    {74, 3, "UCN_96"},
    {2, 2, "UCN_97"},
    {6, 2, "UCN_98"},
    {7, 2, "UCN_99"},
    {9, 2, "UCN_100"},
    {90, 2, "UCN_101"},
    {91, 2, "UCN_102"},
    {92, 2, "UCN_103"},
    {93, 2, "UCN_104"},
    {94, 2, "UCN_Q715_AR2rev02v100"},
    {95, 2, "UCN_105"},
    {96, 2, "UCN_106"},
    {10, 5, "UCN_109"},
    {11, 5, "UCN_110"},
    {12, 5, "UCN_Q715IK_rev02v100"},
    {15, 5, "UCN_111"},
    {16, 5, "UCN_Q715IK_v102"},
    {17, 5, "UCN_Q715IK_rev03v201"},
    {18, 5, "UCN_Q715IK_rev05v100"},
    {19, 5, "UCN_Q715IK_rev03v202"},
    {105, 5, "UCN_Q715IK_rev03v203"},
    {125, 5, "UCN_112"},
    {127, 5, "UCN_Q715IK_rev04v100"},
    {20, 6, "UCN_113"},
    {21, 6, "UCN_114"},
    {22, 6, "UCN_115"},
    {23, 6, "UCN_116"},
    {30, 7, "UCN_118"},
    {31, 7, "UCN_119"},
    {32, 7, "UCN_120"},
    {34, 7, "UCN_121"},
    {33, 7, "UCN_Q715SP2_rev01_v111"},
    {37, 7, "UCN_GLOTN_rev02_SPv100"},
    {40, 8, "UCN_122"},
    {41, 8, "UCN_123"},
    {45, 8, "UCN_125"},
    {46, 8, "UCN_126"},
    {47, 8, "UCN_127"},
    {48, 8, "UCN_Q715IP0202v100"},
    {50, 9, "UCN_128"},
    {51, 9, "UCN_129"},
    {52, 9, "UCN_130"},
    {53, 9, "UCN_131"},
    {54, 9, "UCN_132"},
    {55, 9, "UCN_KTZ707_5B_rev02_Ev150"},
    {58, 9, "UCN_KTZ707_5BM_rev01_v100"},
    {59, 9, "UCN_KTZ707_5BM_v100"},
    {100, 10, "UCN_Q715PIK_v100"},
    {110, 11, "UCN_134"},
    {111, 11, "UCN_135"},
    {112, 11, "UCN_136"},
    {113, 11, "UCN_137"},
    {116, 11, "UCN_138"},
    {117, 11, "UCN_Q715SMK_rev02_v100"},
    {120, 12, "UCN_139"},
    {121, 12, "UCN_Q715SHIK_v101"},
    {123, 12, "UCN_Q715SHIK_v110"},
    {130, 13, "UCN_140"},
    {131, 13, "UCN_Q715V_v101"},
    {140, 14, "UCN_142"},
    {150, 15, "UCN_144"},
    {151, 15, "UCN_145"},
    {152, 15, "UCN_Q715_ASR2v102"},
    {153, 15, "UCN_Q715_ASR2v103"},
    {154, 15, "UCN_Q715_ASR2v104"},
    {160, 16, "UCN_Q715_VT_V"},
    {165, 17, "UCN_Q715_VT_T"},
    {175, 11, "UCN_146"},
    {180, 18, "UCN_147"},
    {183, 19, "UCN_148"},
    {190, 21, "UCN_149"},
    {199, 22, "UCN_Q715_SP4"},
    {200, 22, "UCN_Q715_SP4"},
    {201, 22, "UCN_Q715_SP4"},
    {202, 22, "UCN_Q715_SP4"},
    {203, 23, "UCN_Q715_SP4_R"},
    {204, 24, "UCN_Q715_SP4_KV"},
    {185, 20, "UCN_GLOTN_rev02_v100"},
    {135, 27, "UCN_RZV_ET_RZV_v100"},
    {137, 28, "UCN_RZV_ET_ET_v100"},
    {215, 29, "UCN_Q715RK_215"},
    {219, 29, "UCN_Q715RK_219"},
    {220, 29, "UCN_Q715RK_220"},
    {221, 29, "UCN_Q715RK_221"},
    {222, 29, "UCN_Q715RK_222"},
    {223, 29, "UCN_Q715RK_223"},
    {224, 29, "UCN_Q715RK_224"},
    {225, 29, "UCN_Q715RK_225"},
    {226, 29, "UCN_Q715RK_226"},
    {227, 29, "UCN_Q715RK_227"},
    {228, 29, "UCN_Q715RK_228"},
};

}  // namespace

// Each call makes a separate list that passes to the caller. A new element goes into the table at
// the place where it is to be displayed, with a code not yet used, because the lookup stops at the
// first match.
std::unique_ptr<TElementNameList> BuildElementNameList() {
  auto list = std::make_unique<TElementNameList>();
  // The row count is known, so the list gets its full room in one allocation.
  list->reserve(std::size(kElementRows));
  for (const TElementRow& row : kElementRows)
    list->push_back(TElementName{LangText(row.textId), row.textId, row.code, row.category});
  return list;
}

// Compares codes from the front: 8 gives the entry with "UCN_107" and category 1, 13 gives none.
// The result points into the list and is valid only until that list is changed or destroyed.
const TElementName* FindElementName(const TElementNameList& list, int32_t code) {
  for (const TElementName& entry : list)
    if (entry.code == code) return &entry;
  // Code 0 is a real entry, so a missing code needs its own answer, which callers must test for.
  return nullptr;
}

}  // namespace kes::devconf
