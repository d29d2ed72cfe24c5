// What a key route left out, as the user is told it.
#include <gtest/gtest.h>

#include "uKeysLeftOut.h"

TEST(KeysLeftOut, NamesEachKeyAndWhatWasLeftOut) {
  EXPECT_TRUE(KeysLeftOutText({}).isEmpty());
  EXPECT_EQ(KeysLeftOutText({{7, {"срок действия"}}, {3, {"лицо", "ладонь"}}}),
            QString::fromUtf8("\r\n\r\nКлючи записаны в прибор не полностью.\r\nНе записаны значения ключей ID: 3, 7\r\n"
                              "Ключ ID 3: лицо\r\nКлюч ID 3: ладонь\r\nКлюч ID 7: срок действия"));
}
