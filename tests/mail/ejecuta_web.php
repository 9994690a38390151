<?php
// Stand-in site generator: records what the mail service handed over.
$out = ['cwd' => getcwd(), 'args' => array_slice($argv, 1)];
foreach (['ID_WEB', 'PHPRC', 'PID'] as $v) {
    $out[$v] = getenv($v);
}
file_put_contents(getenv('REGISTRO_WEB'), json_encode($out) . "\n", FILE_APPEND);
echo "generada " . getenv('ID_WEB') . "\n";
