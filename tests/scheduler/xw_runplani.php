<?php
// Stand-in plan runner: records what the scheduler handed over.
$out = ['cwd' => getcwd(), 'args' => array_slice($argv, 1)];
foreach (['DOZOVI', 'QELEMPRESA', 'NOMBRE', 'DESCRIPCION', 'COLA', 'PROGRAMA',
          'QELINI', 'QELPERFIL'] as $v) {
    $out[$v] = getenv($v);
}
$tmp = getenv('WWW_ROOT') . '/tmp';
$out['tmp'] = array_values(array_diff(scandir($tmp), ['.', '..']));
file_put_contents(getenv('PLANI_SALIDA'), json_encode($out) . "\n", FILE_APPEND);
