#include "shell/objectFactory.h"

#include <gtest/gtest.h>

#include <memory>

// Checks that three factories return an object, and that the drawer reports back the 20 by 10 size
// it was attached with.
TEST(ObjectFactory, EachFactoryMakesAWorkingObjectOfItsInterface) {
    std::unique_ptr<KOV_IDrawer> drawer(CreateDrawer());
    // Fatal, unlike the later null checks, because the drawer is dereferenced next.
    ASSERT_NE(nullptr, drawer);
    drawer->Attach(20, 10, 1);
    int width = 0, height = 0;
    drawer->GetTargetSize(&width, &height);
    EXPECT_EQ(20, width);
    EXPECT_EQ(10, height);

    std::unique_ptr<KOV_IDecoder> decoder(CreateDecoder());
    EXPECT_NE(nullptr, decoder);
    std::unique_ptr<KOV_ILogPlayer> player(CreateLogPlayer());
    EXPECT_NE(nullptr, player);
}
