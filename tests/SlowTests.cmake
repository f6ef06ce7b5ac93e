# The tests that take several seconds each, labelled slow beside their own label, so that
# "ctest -LE slow" gives a first answer in seconds. Read by ctest, after test discovery.
set_tests_properties(
    PartitionedConvolution.MatchesTheFrameworkOnTheLongestSpace
    Switching.ASpaceDecaysAndSoundsTheSameAtEveryRate
    SpaceCharacter.WetLoudnessStaysWithinReachWhenSwitchingSpaces
    SpaceCharacter.StereoReturnsSitInTheCentreWhateverThePlay
    SpaceCharacter.EveryOctaveOfARoomDiesAwayInsideItsFile
    SpaceCharacter.EveryOctaveOfEverySpaceDiesAwayBeforeTheEndFade
    SpaceCharacter.SmallSpacesKeepTheirVoicing
    ResponseLevel.EverySpaceIsAsLoudAsLongAndAsBrightAtEveryRate
    HostStress.EveryThreadAtOnceKeepsBlocksFiniteAndBounded
    Switching.InRealTimeAChangeIsInServiceWithin100Milliseconds
    RealtimeSafety.SwitchingEvery250MillisecondsThroughEverySpaceStaysClean
    PROPERTIES LABELS "unit;slow")

set_tests_properties(StateRestore.RandomDamageNeverTakesTheHostDown PROPERTIES LABELS "host;slow")
