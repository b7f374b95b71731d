# The tests that run longest, with about the seconds each takes in the sanitizer pass: ctest starts
# them first, so that no long test starts last and holds up the end of a run. ctest's own record of
# a build folder's earlier runs takes over from these once there is one. Names not found are passed by.
set(tv_test_costs
  IndexTreeTest.PropertyRandomInsertsAndDeletesKeepTheTreeSound 20
  CannedResultTest.AnOrderedResultKeepsEqualRowsInWalkOrderAndNumbersThemSo 14
  ExpressionPrepare.FoldingNeverChangesAnAnswer 6
  CursorMaintenanceCrashTest.KilledDuringOptimizeLeavesAUsableTable 5
  CursorMaintenanceCrashTest.KilledDuringAddIndexLeavesAUsableTable 5
  ThreadTimer.RapidIntervalChangesThenDestructionLeaveNoCallNorThread 5
  CursorReadersTest.LaxReadersMeetEveryRecordOnceWhileWritersAppend 5
  BackupFileTest.EachFailedStepFailsTheBackupAndEachFailedStepOfARestoreKeepsTheOldFiles 4
  KilledWriterTest.AFailedWriteSyncOrRemovalDuringACommitRaisesAndLeavesTheTableWhole 4
  CannedResultTest.AResultThatGrowsAndShrinksBetweenExecutionsHoldsEachExecutionsRows 3
  ExpressionPrepare.DeepestVerifiedChainsPrepareAndEvaluate 3
  FaultLoop.EachFailedWrite 3
  FaultLoop.EveryWriteFailingFromOneOn 3
  CannedResultTest.AResultLargerThanItsCachesComesOutWholeAndInOrder 3
  TableRepairTest.DamagedTablesGiveTheirLinesAndAreRepaired 3
  StatementFormsTest.EveryCutOfAFormParsesOrGivesTheParseError 2
  FaultLoop.PowerCuts 2
  RecordOperationsTest.RandomChangesKeepEveryIndexInStepWithAModel 2
  KilledWriterTest.ATransactionOverTwoTablesIsAllOrNothingAcrossThem 2
  OutsideInputFuzzTest.DamagedImportFiles 2
  RecycleBinTest.AFailureInsideACascadeLeavesTheParentAndEveryChildAsTheyWere 60
)
list(LENGTH tv_test_costs tv_count)
math(EXPR tv_last "${tv_count} - 1")
foreach(tv_at RANGE 0 ${tv_last} 2)
  math(EXPR tv_cost_at "${tv_at} + 1")
  list(GET tv_test_costs ${tv_at} tv_name)
  list(GET tv_test_costs ${tv_cost_at} tv_cost)
  set_tests_properties(${tv_name} PROPERTIES COST ${tv_cost})
endforeach()
