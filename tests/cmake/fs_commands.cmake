tf_e2e_test(e2e_fs_commands fs_commands.test.mjs)
