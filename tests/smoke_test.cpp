#include "sim_test.h"

using vtest::SimTest;

TEST_F(SimTest, OpensAndClosesAnInstanceOnAMirror)
{
    AddMirror();
    VorlixHandle handle = Open();
    ASSERT_NE(handle, (VorlixHandle)NULL);
    EXPECT_EQ(S_OK, VorlixEnableSurface(handle, 1024, 768, TRUE));
    EXPECT_EQ(1, VorlixIsEnable(handle));
    EXPECT_EQ(S_OK, VorlixDisableSurface(handle));
    EXPECT_EQ(S_OK, VorlixUninitialize(handle));
    EXPECT_EQ(startCounts, sim.objects.Live()) << sim.objects.Live().Describe();
}
