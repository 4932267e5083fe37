# End-to-end tests of the web UI against the loopback fake of the service.
tf_e2e_test(e2e_signin signin.test.mjs)
# Needs the single-instance, deep-link and shell-open plug-ins.
tf_e2e_test(e2e_signin_desktop signin_desktop.test.mjs)
